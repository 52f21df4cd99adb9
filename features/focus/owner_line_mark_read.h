#pragma once
// The Direct line's read cursor: the same cursor write as a conversation's,
// on the owner line's own route, so a daemon that keeps exact reads refuses
// it with the same sentence.

#include "common/clock.h"
#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::focus {

inline constexpr char kOwnerLineBadReadTime[] = "That read time isn't valid \xE2\x80\x94 open the line again.";

// {orvik_id, result}: the daemon's answer; the summaries cache is emptied
// after it. Without `read_at` the daemon stamps its own time.
std::expected<common::Json, std::string> desktop_owner_line_mark_read_blocking(
    std::string const& orvik_id, std::optional<std::int64_t> read_at,
    common::Clock const& clock = common::system_clock());

}
