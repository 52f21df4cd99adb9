#pragma once
// The orvik's journal as the desktop reads it: one page of rows through the
// daemon executable's `worklog` command line and, while the orvik has a live
// binding, the daemon's message search restricted to the journal; the field
// office's own filter over those rows; and the digest of one work period.
// Nothing here writes anything.

#include "common/json.h"
#include "daemon_link/projection_records.h"
#include "features/focus/field_filter.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::focus {

struct JournalRead {
    Json entries = Json::array();
    std::string next_cursor;
    std::string source;
    std::optional<std::string> error;
};

inline constexpr std::chrono::milliseconds kJournalSearchLimit { 5000 };

// The list road for an empty query, the search road otherwise; `now_secs`
// places the time window.
JournalRead read_journal_entries(daemon_link::ProjectionBot const& bot, FieldOfficeFilter const& filter,
                                 std::uint64_t now_secs);

// Kind, provenance (operator counts as owner) and window, at most `limit`.
Json filter_journal_entries(Json const& entries, FieldOfficeFilter const& filter, std::optional<std::uint64_t> since);

// One run of the daemon executable with `args`, bounded at 30 s: its JSON
// answer, or the failure text.
std::expected<Json, std::string> worklog_cli_json(std::vector<std::string> const& args);

Json snippet_journal_row(Json const& result);

// The rows of a search whose two roads both answered.
Json merge_journal_search(Json const& results, Json const& cli_entries);

std::expected<std::vector<std::string>, std::string> shift_digest_args(std::string const& orvik_id,
                                                                       std::int64_t from_secs, std::int64_t to_secs);
// desktop_shift_digest's blocking work.
std::expected<Json, std::string> shift_digest(std::string const& orvik_id, std::int64_t from_secs,
                                              std::int64_t to_secs);

}
