#pragma once
// Version texts as this program compares them: cut at every "." and "-",
// the first three pieces read as unsigned decimal numbers (a missing,
// non-numeric or overflowing piece counts as 0), compared major, minor,
// patch. A pre-release or build suffix is therefore ignored, and a leading
// "v" makes the first piece 0. Every comparison of versions uses this one
// rule.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmere::common {

// The pieces between "." and "-" separators, empty pieces included.
std::vector<std::string_view> split_version(std::string_view text);
// Non-empty and only ASCII digits.
bool all_digits(std::string_view text);
std::array<std::uint64_t, 3> version_triplet(std::string_view text);

}
