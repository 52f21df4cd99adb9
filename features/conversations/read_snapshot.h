#pragma once
// Read snapshots: the owner's explicit "Mark as read" on a daemon that keeps
// exact reads first has the daemon freeze what is unread now, then fetches
// that set 200 items at a time; each page becomes one exact read. What
// arrives after the freeze stays unread.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::conversations {

using common::Json;

// {version 1, conversation_kind, conversation_id} from trimmed texts.
std::expected<Json, std::string> read_snapshot_create_body(std::string_view kind, std::string_view id);

// {version 1, snapshot_id, after_ordinal (null for the first page), limit 200}.
std::expected<Json, std::string> read_snapshot_page_body(std::string_view snapshot_id,
                                                         std::optional<std::int64_t> after_ordinal);

// The checked snapshot or page; a refusal or a replayed answer passes
// through unchanged.
std::expected<Json, std::string> read_snapshot_answer(std::uint16_t status, Json const& answer, bool page);

std::expected<Json, std::string> desktop_conversation_read_snapshot_blocking(std::string const& orvik_id,
                                                                             std::string const& kind,
                                                                             std::string const& id);

std::expected<Json, std::string> desktop_conversation_read_snapshot_page_blocking(
    std::string const& orvik_id, std::string const& snapshot_id, std::optional<std::int64_t> after_ordinal);

}
