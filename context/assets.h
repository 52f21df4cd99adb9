#pragma once
// Serving the embedded page files: what the window's own scheme and the test
// page host answer for a request path.

#include "context/asset_table.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::context {

struct ServedAsset {
    std::string key; // the entry that answered (after the fallbacks)
    std::string bytes; // decompressed
    std::string_view content_type;
    // The Content-Security-Policy header value; set for HTML documents only.
    std::optional<std::string> content_security_policy;
};

// Which form of the page document answers for "/index.html": the window's,
// whose one script is the bundled start-up graph, or the module graph's
// ("/index-modules.html"), which loads the checked-in modules one by one so
// a test can import the very instances the page runs.
enum class PageForm { bundled, modules };

// Answers one request path under our own origin. An empty path means
// "/index.html"; a path that names no entry is tried with ".html" and
// "/index.html" appended, and otherwise answered with the page document, never
// with an error page. A query or fragment is ignored. Fails only when an entry
// does not decompress (a broken build). Any thread.
std::expected<ServedAsset, std::string> lookup_asset(std::string_view path, PageForm form = PageForm::bundled);

// The decompressed bytes of one entry.
std::expected<std::string, std::string> decompress_asset(AssetEntry const& entry);

}
