#pragma once
// The read cursor: one write per conversation saying the owner has read it
// up to now. A daemon that keeps exact reads refuses every cursor write with
// a typed 409, which the page takes as its cue to read that daemon exactly.

#include "common/json.h"
#include "daemon_link/registry.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::conversations {

using common::Json;

// `answer`'s /error/<key>, or nullptr when any step is missing.
Json const* error_member(Json const& answer, std::string_view key);

// The page matches this sentence exactly to stop retrying a cursor write.
inline constexpr char kReadUpgradeRequired[] = "This needs an update before it can mark messages as read.";

// A read time the daemon may be given: from 0 up to 300 s past now (300 when
// the clock stands before 1970).
bool read_time_in_range(std::int64_t read_at, std::int64_t now_unix_secs);

// {conversation_kind, conversation_id[, read_at]} from trimmed texts; a read
// time must lie between 0 and `now_unix_secs` + 300.
std::expected<Json, std::string> conversation_mark_read_body(std::string_view kind, std::string_view id,
                                                             std::optional<std::int64_t> read_at,
                                                             std::int64_t now_unix_secs);

// POSTs `body` on `path`; every cursor write (conversations and the Direct
// line) goes through here so the upgrade refusal reads the same everywhere.
std::expected<Json, std::string> legacy_mark_read_request(daemon_link::RegistryRecord const& record,
                                                          std::string_view path, std::string const& body);

// {orvik_id, result}; empties the summaries cache after the daemon took it.
std::expected<Json, std::string> desktop_conversation_mark_read_blocking(std::string const& orvik_id,
                                                                         std::string const& kind,
                                                                         std::string const& id,
                                                                         std::optional<std::int64_t> read_at);

}
