#pragma once
// The application context: what the shell needs before it can open its one
// window. Everything is compiled in; the context is assembled from the
// embedded configuration document on the context creation thread at start.

#include "common/json.h"
#include "context/security_policy.h"
#include "context/semantic_version.h"
#include "context/window_icon.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::context {

// The one window record.
struct WindowConfig {
    std::string label { "main" }; // not written in the document
    std::string url { "index.html" }; // not written in the document
    std::string title;
    std::int64_t width { 0 };
    std::int64_t height { 0 };
    std::int64_t min_width { 0 };
    std::int64_t min_height { 0 };
    bool decorations { true };
    bool transparent { false };
    bool visible { false };
    bool file_drops { true }; // not written in the document
};

// The document's record (title, sizes, flags); refuses unknown keys.
std::expected<WindowConfig, std::string> window_from_json(common::Json const& value);
common::Json to_json(WindowConfig const& window);

struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string package_name;
    std::string authors;
};

struct AppContext {
    std::string identifier;
    std::string product_name;
    SemanticVersion version;
    bool inject_shell_api { true };
    WindowConfig main_window;
    SecurityPolicy policy;
    std::string policy_text; // the configured policy, without script hashes
    PackageInfo package;
    std::span<unsigned char const, kWindowIconBytes> default_window_icon;
};

// The whole configuration document as compiled in, for code that reads a key
// at run time (the bundle identifier under "identifier").
std::string_view app_config_document();

// Builds the context from the compiled-in document. Fails when the document
// does not hold what the program needs (a malformed version, no window, a
// broken policy); start-up then ends with exit status 101.
std::expected<AppContext, std::string> build_app_context();

// The same from a given document text (tests).
std::expected<AppContext, std::string> build_app_context(std::string_view document_text);

}
