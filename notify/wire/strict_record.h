#pragma once
// The one way the local socket records are read: a line holds one JSON
// object (white space around it, nothing else), no key twice, nested no
// deeper than 127 levels; a record names exactly its members, each of the
// declared JSON type and width. Only objects are taken: the array forms that
// no writer produces are refused. The error texts name what was wrong (a
// member or variant name at most, never a value) and nobody shows them.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::notify::wire {

using common::Json;
using Failure = std::unexpected<std::string>;

inline constexpr std::size_t kMaxNesting = 127;

// One record line (its line feed may be included): the parsed object.
std::expected<Json, std::string> parse_record_line(std::string_view line);

std::string describe(Json const& value);

// The values of a record's members in declaration order, from an object that
// names exactly these keys (`skip` names one more key the caller reads, the
// tag of a variant).
std::expected<std::vector<Json const*>, std::string> members_of(Json const& value, std::string_view record,
                                                                std::initializer_list<std::string_view> names,
                                                                std::string_view skip = {});

std::expected<std::string, std::string> text(Json const& value);

// A whole number from 0 up to `max`: a fraction, a negative number or a
// larger one is refused.
std::expected<std::uint64_t, std::string> unsigned_within(Json const& value, std::uint64_t max, char const* width);
inline std::expected<std::uint64_t, std::string> u64(Json const& value)
{
    return unsigned_within(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// A tag or enum value: a JSON string equal to one of `names`.
std::expected<std::string, std::string> name_in(Json const& value, std::span<std::string_view const> names);

// The tag member of a variant record: present once (the parse refused a
// second), a string naming a variant.
std::expected<std::string, std::string> tag_of(Json const& value, std::string_view record, std::string_view tag,
                                               std::span<std::string_view const> names);

}
