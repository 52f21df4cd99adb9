#pragma once
// Message search across every orvik: one daemon search per unarchived
// orvik, at most kSearchBatch at once, merged newest first without repeats
// and cut to a small limit. An orvik that cannot be searched becomes a
// failure row; its cause goes to the diagnostics log only.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::conversations {

using common::Json;

inline constexpr std::size_t kSearchBatch = 8;
inline constexpr std::uint64_t kSearchLimitMax = 4;
inline constexpr char const* kSearchTooShort = "Type at least 2 characters to search messages.";
inline constexpr char const* kOrvikNotSearched = "This ORvik could not be searched right now.";

// 1 for 0, else at most kSearchLimitMax; absent is kSearchLimitMax.
std::uint64_t effective_search_limit(std::optional<std::uint64_t> limit);

// How long one orvik's daemon has to answer its search.
inline constexpr std::chrono::milliseconds kSearchTimeLimit { 3000 };

// One orvik's hits as MessageSearchRow values, or the failure text.
std::expected<Json, std::string> search_messages_on_bot(daemon_link::ProjectionBot const& bot, std::string const& query,
                                                        std::uint64_t limit,
                                                        std::chrono::milliseconds time_limit = kSearchTimeLimit);
// The daemon's result rows of one orvik as MessageSearchRow values.
Json message_search_rows(std::string const& orvik_id, Json const& payload);
// Sorted newest first, repeats of (orvik_id, message_id) dropped, cut.
Json finalize_message_search_rows(Json rows, std::uint64_t limit);

// desktop_message_search {query, limit?}.
std::expected<Json, std::string> message_search_blocking(daemon_link::ProjectionLive& live, std::string const& query,
                                                         std::optional<std::uint64_t> limit,
                                                         std::chrono::milliseconds time_limit = kSearchTimeLimit);

}
