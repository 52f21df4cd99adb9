#pragma once
// Parsing for files the daemon side writes, where a key given twice in one
// object makes the whole file unreadable (the last-one-wins reading of a
// plain parse would hide a corrupt or tampered file).

#include "common/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::daemon_link {

// One JSON value with only white space after it, nested no deeper than the
// common reader allows. The error text is the reader's own, with line and
// column, or names the repeated key.
// With WideIntegers::Keep an integer wider than 64 bits is kept for the
// reader's wide fields (common::wide_unsigned_of).
std::expected<common::Json, std::string> parse_json_refusing_duplicates(
    std::string_view text, common::WideIntegers wide = common::WideIntegers::AsFloat);

}
