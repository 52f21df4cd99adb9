#pragma once
// The one filter the page sends with every field office read, its reading
// and normalising, the start of its time window, and the task ids found in
// the binding history, the selected journal rows and the filter itself,
// each with where it was seen. Pure, apart from the clock the caller gives.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmere::features::focus {

using common::Json;

struct FieldOfficeFilter {
    std::string query;
    std::string kind { "all" };
    std::string provenance { "all" };
    std::string time_window { "week" };
    std::optional<std::uint64_t> limit { 200 };
    std::string cursor;
    std::vector<std::string> task_ids;
};

inline constexpr std::size_t kFieldTaskIdMaxBytes = 160;
inline constexpr std::uint64_t kFieldJournalDefaultLimit = 200;

// An object (taskIds is a second name of task_ids; both at once is a key
// given twice) or an array of up to seven values in field order; missing
// keys read as empty. The error is the reason the value was refused.
std::expected<FieldOfficeFilter, std::string> read_field_filter(Json const& value);

FieldOfficeFilter normalize_field_filter(FieldOfficeFilter filter);

// The filter as it is answered: task_ids and timeWindow under those names.
Json field_filter_json(FieldOfficeFilter const& filter);

// Unix seconds of the window's start, or none for "all" (and any unknown
// word); saturates at 0.
std::optional<std::uint64_t> since_for_filter(std::string_view time_window, std::uint64_t now_secs);
// The system clock in whole unix seconds (0 before 1970).
std::uint64_t unix_now_secs();

struct TaskEvidence {
    std::vector<std::string> sources;
    bool envelope { false };
};
struct TaskEvidenceMap {
    std::vector<std::pair<std::string, TaskEvidence>> entries; // in first-seen order
    std::unordered_map<std::string, std::size_t> index;
};

bool has_task_envelope(Json const& value);
void add_task_evidence(TaskEvidenceMap& map, std::string const& task_id, std::string const& source, bool envelope);
void collect_task_ids(Json const& value, std::string const& source, TaskEvidenceMap& map);

// One row per task id: {task_id, sources (sorted, unique), envelope},
// sorted by id.
Json discover_field_task_ids(std::vector<Json> const& history, Json const& journal_rows,
                             FieldOfficeFilter const& filter);

}
