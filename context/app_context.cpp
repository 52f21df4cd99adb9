/*
 * Turns the compiled-in JSON configuration into the application's context, stopping at the first
 * problem with a message that says where it lies. Control runs from the top-level keys through the
 * identity checks to the window and the security policy, and the package details are filled in
 * last. Each reader's finish() is consulted before the values read through it are relied on. A
 * caller therefore gets either a fully checked context or an error, not a partly filled one.
 */
#include "context/app_context.h"

#include "context/app_config_text.h"
#include "context/config.h"

namespace quillmere::context {
namespace {

using common::Json;
using common::StrictReader;

// These three are fixed here and do not come from the configuration document, so editing the
// document does not change them.
constexpr std::string_view kPackageDescription = "Quillmere desktop shell";
constexpr std::string_view kPackageName = "quillmere-desktop";
constexpr std::string_view kAuthors = "The Quillmere desktop team <desktop@quillmere.app>";

std::expected<void, std::string> positive(std::int64_t value, std::string_view what)
{
    if (value <= 0)
        return std::unexpected("the window's " + std::string(what) + " must be positive");
    return {};
}

}

std::expected<WindowConfig, std::string> window_from_json(Json const& value)
{
    StrictReader reader(value, "window");
    WindowConfig window;
    window.title = reader.string("title");
    window.width = reader.integer("width");
    window.height = reader.integer("height");
    window.min_width = reader.integer("minWidth");
    window.min_height = reader.integer("minHeight");
    window.decorations = reader.boolean("decorations");
    window.transparent = reader.boolean("transparent");
    window.visible = reader.boolean("visible");
    // The reads above return plain values, so their failures surface here, before the sizes are
    // compared.
    if (auto done = reader.finish(); !done)
        return std::unexpected(done.error());
    // All four numbers must be above zero; the message uses the document's key names, so it points
    // at the entry to correct.
    for (auto [number, what] : { std::pair { window.width, "width" }, { window.height, "height" },
                                 { window.min_width, "minWidth" }, { window.min_height, "minHeight" } }) {
        if (auto ok = positive(number, what); !ok)
            return std::unexpected(ok.error());
    }
    // Equal sizes are allowed: a width of 800 accepts a minWidth of 800 but not 801.
    if (window.min_width > window.width || window.min_height > window.height)
        return std::unexpected("the window's minimum size exceeds its size");
    return window;
}

// Writes the same keys that window_from_json reads, so a field added to one needs adding to the
// other.
Json to_json(WindowConfig const& window)
{
    Json out = Json::object();
    out["title"] = window.title;
    out["width"] = window.width;
    out["height"] = window.height;
    out["minWidth"] = window.min_width;
    out["minHeight"] = window.min_height;
    out["decorations"] = window.decorations;
    out["transparent"] = window.transparent;
    out["visible"] = window.visible;
    return out;
}

std::string_view app_config_document()
{
    return generated_config::kDocument;
}

std::expected<AppContext, std::string> build_app_context()
{
    return build_app_context(app_config_document());
}

// Takes the text as a parameter, so the same checks can run on a document other than the built-in
// one.
std::expected<AppContext, std::string> build_app_context(std::string_view document_text)
{
    auto parsed = common::parse_json(document_text);
    if (!parsed)
        return std::unexpected("configuration document: " + parsed.error());
    Json const& document = *parsed;

    // Only the keys with an effect at run time are read; the rest of the
    // document (build and bundle settings) is for building.
    StrictReader top(document, "configuration", StrictReader::Unknown::Ignore);
    // The empty members are placeholders, filled in below as each part passes its checks;
    // inject_shell_api is likewise overwritten from the document.
    AppContext context {
        .identifier = top.string("identifier"),
        .product_name = top.string("productName"),
        .version = {},
        .inject_shell_api = true,
        .main_window = {},
        .policy = {},
        .policy_text = {},
        .package = {},
        .default_window_icon = default_window_icon_rgba(),
    };
    std::string version_text = top.string("version");
    Json const& app = top.any("app");
    if (auto done = top.finish(); !done)
        return std::unexpected(done.error());

    // The single-instance lock and the front request use the compiled-in
    // identifier before the context exists; both must name the same thing.
    if (context.identifier != kBundleIdentifier)
        return std::unexpected("configuration: identifier differs from the compiled-in bundle identifier");
    // Compares the exact text, so two spellings of one version count as different. Parsing comes
    // afterwards and supplies the structured form.
    if (version_text != kVersion)
        return std::unexpected("configuration: version differs from the compiled-in version");
    auto version = parse_semantic_version(version_text);
    if (!version)
        return std::unexpected("configuration: version: " + version.error());
    context.version = *version;

    StrictReader app_reader(app, "configuration app", StrictReader::Unknown::Ignore);
    context.inject_shell_api = app_reader.boolean("injectShellApi");
    Json const& windows = app_reader.any("windows");
    Json const& security = app_reader.any("security");
    if (auto done = app_reader.finish(); !done)
        return std::unexpected(done.error());
    // The check for exactly one entry also makes the call to front() below valid.
    if (!windows.is_array() || windows.size() != 1)
        return std::unexpected("configuration: the application has exactly one window");
    auto window = window_from_json(windows.front());
    if (!window)
        return std::unexpected("configuration: " + window.error());
    context.main_window = std::move(*window);

    // Checked before indexing, so a document with no policy gets its own message and the build
    // stops, rather than going on without one.
    if (!security.is_object() || !security.contains("csp"))
        return std::unexpected("configuration: no security policy");
    auto policy = policy_from_json(security["csp"]);
    if (!policy)
        return std::unexpected("configuration: " + policy.error());
    context.policy = std::move(*policy);
    // Made from the parsed policy rather than copied from the document, so the text and the
    // structure in the context describe the same policy. It has to follow the assignment above.
    context.policy_text = policy_text(context.policy);

    // Uses the version as written in the document, already found equal to the compiled-in one, not
    // the parsed form.
    context.package = PackageInfo {
        .name = context.product_name,
        .version = version_text,
        .description = std::string(kPackageDescription),
        .package_name = std::string(kPackageName),
        .authors = std::string(kAuthors),
    };
    return context;
}

}
