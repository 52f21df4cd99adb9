/*
 * Turns a JSON policy into an ordered list of directives, and such a list into one header line.
 * Names and sources are checked while reading, which is what lets the writer join them with plain
 * spaces and semicolons and no escaping. served_policy links the two ends: it takes the configured
 * policy from the application context, collects the script hashes for the requested document and
 * has both written out together.
 */
#include "context/security_policy.h"

#include "context/app_context.h"
#include "context/asset_table.h"

namespace quillmere::context {
namespace {

// Used for directive names as well as sources. Quotes pass, because sources such as 'self' need
// them.
bool safe_source(std::string_view source)
{
    if (source.empty())
        return false;
    for (char c : source) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            return false;
    }
    return true;
}

// The configured policy, read once from the compiled-in document through the
// same reader that builds the context, so the two can never differ.
std::expected<SecurityPolicy, std::string> configured_policy()
{
    auto context = build_app_context();
    if (!context)
        return std::unexpected(context.error());
    return std::move(context->policy);
}

}

// All or nothing: the first bad name or source discards what was read so far, and an empty source
// list is an error too.
std::expected<SecurityPolicy, std::string> policy_from_json(common::Json const& csp)
{
    if (!csp.is_object() || csp.empty())
        return std::unexpected("the security policy is not a non-empty object");
    SecurityPolicy policy;
    for (auto const& [name, sources] : csp.items()) {
        if (!safe_source(name))
            return std::unexpected("the security policy has a malformed directive name");
        if (!sources.is_array() || sources.empty())
            return std::unexpected("the directive " + name + " has no list of sources");
        PolicyDirective directive { name, {} };
        for (auto const& source : sources) {
            if (!source.is_string() || !safe_source(source.get_ref<std::string const&>()))
                return std::unexpected("the directive " + name + " has a malformed source");
            directive.sources.push_back(source.get<std::string>());
        }
        policy.push_back(std::move(directive));
    }
    return policy;
}

std::string policy_text_with_scripts(SecurityPolicy const& policy,
                                     std::span<std::string_view const> extra_script_sources)
{
    std::string text;
    bool has_script_src = false;
    // The separator goes in front of each directive except the first, so none is left at the end.
    auto append_directive = [&](std::string_view name, auto const& sources, bool with_extra) {
        if (!text.empty())
            text += "; ";
        text += name;
        for (auto const& source : sources) {
            text += ' ';
            text += source;
        }
        if (with_extra) {
            for (auto source : extra_script_sources) {
                text += ' ';
                text += source;
            }
        }
    };
    for (auto const& directive : policy) {
        // With the extra source 'sha256-x', "default-src 'self'; script-src 'self'" becomes
        // "default-src 'self'; script-src 'self' 'sha256-x'".
        bool is_script_src = directive.name == "script-src";
        has_script_src = has_script_src || is_script_src;
        append_directive(directive.name, directive.sources, is_script_src);
    }
    // Without extras nothing is added, since a script-src with no sources would block all scripts.
    if (!has_script_src && !extra_script_sources.empty())
        append_directive("script-src", std::span<std::string_view const>(), true);
    return text;
}

std::string policy_text(SecurityPolicy const& policy)
{
    return policy_text_with_scripts(policy, {});
}

std::expected<std::string, std::string> served_policy(std::string_view document_key)
{
    // The document never changes, so it is read once.
    static auto const policy = configured_policy();
    // The static is initialised once even when threads race, and a failure is kept as well: later
    // calls return the same error without reading again.
    if (!policy)
        return std::unexpected(policy.error());
    // This vector holds views only, so what they point at must last until the text is built.
    std::vector<std::string_view> sources(script_hashes().begin(), script_hashes().end());
    auto inline_hashes = inline_script_hashes(document_key);
    sources.insert(sources.end(), inline_hashes.begin(), inline_hashes.end());
    return policy_text_with_scripts(*policy, sources);
}

}
