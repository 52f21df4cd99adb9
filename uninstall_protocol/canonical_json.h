#pragma once
// The canonical compact JSON of the removal records: no white space, members
// in declared order, strings as UTF-8 with only the quotation mark, the
// backslash and control characters escaped, integers in plain decimal.
// Every digest and file identity of a record is taken over exactly these
// bytes, so writer and reader must agree on them to the byte.

#include "uninstall_protocol/contract.h"
#include "common/json.h"

#include <string>
#include <string_view>

namespace quillmere::uninstall_protocol {

// One JSON value with only white space after it, nested no deeper than the
// common reader allows. A member given twice in any object is refused (the
// plain parser would keep one silently); numbers keep their kind as written
// (an integer never turns into a fraction).
Result<common::Json> parse_record_json(std::string_view bytes);

// The canonical compact bytes; a string that is not valid UTF-8 cannot be
// written.
Result<std::string> canonical_json(common::Json const& value);

// JSON value equality as the records compare free values: object members
// match by name in any order, and an integer never equals a fraction.
bool json_values_equal(common::Json const& a, common::Json const& b);

}
