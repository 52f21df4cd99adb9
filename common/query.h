#pragma once
// The query of a request line: built from values we do not control, and read back.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::common {

// A query value with every byte but ASCII letters, digits, '-', '.', '_' and
// '~' written as %XX, so no value can end or alter the request line.
std::string percent_encode(std::string_view value);

// The percent-decoded value of `key` in a request target's query (the part
// after '?', or the whole text when it has none); nullopt when absent. A '%'
// not followed by two hex digits stands as itself.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

}
