#pragma once
// One page of a room's messages, shaped for the room's stream: one row per
// daemon entry, with a message that is an attachment card answered as the
// normalised card and never as its raw text.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::groups {

using common::Json;

// The tool arguments of `group_history`: the checked group id, the limit
// held to 1..200 when given, the trimmed cursor when given and not blank.
std::expected<Json, std::string> group_history_args(std::string const& group_id, std::optional<std::uint64_t> limit,
                                                    std::optional<std::string> const& cursor);

// The blocking work of desktop_group_history: one GroupHistoryRow per
// entry, one for one and in order, the answer written once as the page's
// text (a non-list of entries answers none).
std::expected<Json, std::string> group_history(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                               std::string const& group_id, std::optional<std::uint64_t> limit,
                                               std::optional<std::string> const& cursor);

}
