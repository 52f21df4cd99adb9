#pragma once
// The Direct line's read cursor: the same cursor write as a conversation's,
// on the owner line's own route, so a daemon that keeps exact reads refuses
// it with the same sentence.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::focus {

// The daemon's answer; the summaries cache is emptied after it.
std::expected<common::Json, std::string> desktop_owner_line_mark_read_blocking(std::string const& orvik_id,
                                                                               std::optional<std::int64_t> read_at);

}
