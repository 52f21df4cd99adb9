#pragma once
// Building the query of a request line from values we do not control.

#include <string>
#include <string_view>

namespace quillmere::common {

// A query value with every byte but ASCII letters, digits, '-', '.', '_' and
// '~' written as %XX, so no value can end or alter the request line.
std::string percent_encode(std::string_view value);

}
