#pragma once
// The page's content security policy. The configured policy lives in the
// application configuration document; the served policy is that policy with
// `script-src` extended by one hash per script module of the asset table
// (and the hashes of the document's own inline scripts, of which the page
// document has none).
//
// Our choice of the three scheme origins (where the same schemes would be
// served as ordinary web addresses): http://ipc.localhost,
// http://asset.localhost and http://pairing-code.localhost.

#include "common/json.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::context {

struct PolicyDirective {
    std::string name; // "default-src", ...
    std::vector<std::string> sources; // in order
};

using SecurityPolicy = std::vector<PolicyDirective>;

// Reads {"<directive>": ["<source>", ...], ...} keeping the order. A source
// that could end or split a directive (white space, ';' or ',') is refused.
std::expected<SecurityPolicy, std::string> policy_from_json(common::Json const& csp);

// "<directive> <source> <source>; <directive> ...": one space inside a
// directive, "; " between directives, nothing after the last.
std::string policy_text(SecurityPolicy const& policy);

// The policy with `extra_script_sources` appended to `script-src` (added as a
// directive when the policy has none).
std::string policy_text_with_scripts(SecurityPolicy const& policy,
                                     std::span<std::string_view const> extra_script_sources);

// The header value served with one HTML document of the asset table: the
// configured policy, then every module's hash and the document's inline
// script hashes in `script-src`. Any thread.
std::expected<std::string, std::string> served_policy(std::string_view document_key);

}
