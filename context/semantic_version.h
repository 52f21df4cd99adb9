#pragma once
// A semantic version ("MAJOR.MINOR.PATCH[-pre][+build]").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillmere::context {

struct SemanticVersion {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::string pre_release; // without the "-"
    std::string build; // without the "+"
};

// Strict: three numbers without leading zeros, dot-separated identifiers of
// [0-9A-Za-z-] after "-" and "+", numeric pre-release parts without leading
// zeros.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}
