#pragma once
// Reading one element of a daemon's list into a fixed row: every key of the
// row is always present, whatever the element carried.

#include "common/json.h"

#include <string_view>

namespace quillmere::features::roster {

// The element's text under `key`, copied as it stands; "" when absent or of
// another type.
common::Json row_text(common::Json const& element, std::string_view key);
// The element's JSON boolean under `key`; false for anything else.
common::Json row_flag(common::Json const& element, std::string_view key);
// The element's value under `key`, copied unchanged; null when absent.
common::Json row_free(common::Json const& element, std::string_view key);

// The list under `key` of a daemon answer, or nullptr when the answer has no
// such list.
common::Json const* answer_list(common::Json const& answer, std::string_view key);

}
