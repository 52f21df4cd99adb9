/*
 * Turns the JSON filter sent by the page into a complete, bounded filter, and gathers task ids
 * from that filter and from history and journal rows. Reading refuses wrong types with a reason,
 * while normalising refuses nothing and replaces or drops what it cannot use, so it belongs after
 * reading and before discovery. Discovery walks nested JSON and collects evidence per id in a map
 * that the helpers share, then writes it out as sorted rows.
 */
#include "features/focus/field_filter.h"
#include "daemon_link/projection_records.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace quillmere::features::focus {

namespace {

std::string trimmed(std::string_view text) { return std::string(daemon_link::trim_unicode(text)); }

// The seven fields in their order: how each is read from one JSON value.
enum class Field { Query, Kind, Provenance, TimeWindow, Limit, Cursor, TaskIds };
// The position here is also the position in the array form: index 4 is the limit. Reordering the
// table changes what an array filter means.
constexpr std::array<std::pair<Field, char const*>, 7> kFields { {
    { Field::Query, "query" },
    { Field::Kind, "kind" },
    { Field::Provenance, "provenance" },
    { Field::TimeWindow, "timeWindow" },
    { Field::Limit, "limit" },
    { Field::Cursor, "cursor" },
    { Field::TaskIds, "task_ids" },
} };

char const* type_name(Json const& value)
{
    if (value.is_null())
        return "null";
    if (value.is_boolean())
        return "a boolean";
    // Must come before is_number, which is true for floats as well.
    if (value.is_number_float())
        return "a floating point number";
    if (value.is_number())
        return "an integer";
    if (value.is_string())
        return "a string";
    if (value.is_array())
        return "a sequence";
    return "a map";
}

// Stores one value in out and returns nothing on success; a returned text is the reason for
// refusal. What was stored before a refusal stays in out, which read_field_filter then discards.
std::optional<std::string> read_field(FieldOfficeFilter& out, Field field, char const* name, Json const& value)
{
    auto text = [&](std::string& into) -> std::optional<std::string> {
        // Null is refused here too: unlike the limit, a text field has no null form.
        if (!value.is_string())
            return std::string("invalid type: ") + type_name(value) + ", expected a string for `" + name + "`";
        into = value.get<std::string>();
        return std::nullopt;
    };
    switch (field) {
    case Field::Query:
        return text(out.query);
    case Field::Kind:
        return text(out.kind);
    case Field::Provenance:
        return text(out.provenance);
    case Field::TimeWindow:
        return text(out.time_window);
    case Field::Cursor:
        return text(out.cursor);
    case Field::Limit:
        // Null unsets the limit, and normalize_field_filter later puts 200 in its place.
        if (value.is_null()) {
            out.limit.reset();
            return std::nullopt;
        }
        // A non-negative number may be held as signed when code built the value instead of the
        // parser, so both forms are accepted. A float is refused even when whole, such as 2.0.
        if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
            out.limit = value.get<std::uint64_t>();
            return std::nullopt;
        }
        // Only negative integers are left by now, so -1 is reported as a bad value and not as a
        // bad type.
        if (value.is_number_integer())
            return "invalid value: integer `" + std::to_string(value.get<std::int64_t>())
                + "`, expected a non-negative whole number for `limit`";
        return std::string("invalid type: ") + type_name(value) + ", expected a non-negative whole number for `limit`";
    case Field::TaskIds:
        if (!value.is_array())
            return std::string("invalid type: ") + type_name(value) + ", expected a sequence of strings for `task_ids`";
        out.task_ids.clear();
        for (auto const& id : value) {
            if (!id.is_string())
                return std::string("invalid type: ") + type_name(id) + ", expected a string in `task_ids`";
            out.task_ids.push_back(id.get<std::string>());
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}

std::expected<FieldOfficeFilter, std::string> read_field_filter(Json const& value)
{
    // A sent filter starts from empty texts and no limit: what it leaves
    // out normalises to the defaults.
    FieldOfficeFilter out { "", "", "", "", std::nullopt, "", {} };
    if (value.is_array()) {
        if (value.size() > kFields.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most 7 values");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto refusal = read_field(out, kFields[i].first, kFields[i].second, value[i]))
                return std::unexpected(*refusal);
        return out;
    }
    if (!value.is_object())
        return std::unexpected(std::string("invalid type: ") + type_name(value) + ", expected a map");
    bool task_ids_seen = false;
    for (auto const& [key, member] : value.items()) {
        // A key that matches no field is passed over without a refusal.
        for (auto const& [field, name] : kFields) {
            bool second_name = field == Field::TaskIds && key == "taskIds";
            if (key != name && !second_name)
                continue;
            if (field == Field::TaskIds) {
                // Both spellings fill the same field, and read_field clears the list first, so
                // without this check the later one would silently replace the earlier.
                if (task_ids_seen)
                    return std::unexpected(std::string("duplicate field `task_ids`"));
                task_ids_seen = true;
            }
            if (auto refusal = read_field(out, field, name, member))
                return std::unexpected(*refusal);
        }
    }
    return out;
}

FieldOfficeFilter normalize_field_filter(FieldOfficeFilter filter)
{
    // Matching is exact and case-sensitive: "Note" is not "note" and falls back to the default.
    auto allowed = [](std::string const& value, std::initializer_list<char const*> words, char const* otherwise) {
        for (auto word : words)
            if (value == word)
                return value;
        return std::string(otherwise);
    };
    filter.query = trimmed(filter.query);
    filter.cursor = trimmed(filter.cursor);
    filter.kind = allowed(filter.kind, { "all", "note", "input", "output", "decision" }, "all");
    filter.provenance = allowed(filter.provenance, { "all", "self", "owner", "contact", "operator" }, "all");
    filter.time_window = allowed(filter.time_window, { "hour", "shift", "day", "week", "month", "all" }, "week");
    // An absent limit becomes 200; a sent one is clamped, so 0 becomes 1 and 501 becomes 500.
    filter.limit = !filter.limit ? kFieldJournalDefaultLimit : std::clamp<std::uint64_t>(*filter.limit, 1, 500);
    std::vector<std::string> ids;
    for (auto const& id : filter.task_ids) {
        auto kept = trimmed(id);
        // The size counts bytes, not characters, and is measured after trimming. Empty and
        // overlong ids are dropped without an error; repeats stay, and discovery merges them.
        if (!kept.empty() && kept.size() <= kFieldTaskIdMaxBytes)
            ids.push_back(std::move(kept));
    }
    filter.task_ids = std::move(ids);
    return filter;
}

// The result can be given to read_field_filter again, since an unset limit is written as null,
// which it accepts.
Json field_filter_json(FieldOfficeFilter const& filter)
{
    Json out = Json::object();
    out["query"] = filter.query;
    out["kind"] = filter.kind;
    out["provenance"] = filter.provenance;
    out["timeWindow"] = filter.time_window;
    out["limit"] = filter.limit ? Json(*filter.limit) : Json(nullptr);
    out["cursor"] = filter.cursor;
    out["task_ids"] = filter.task_ids;
    return out;
}

std::optional<std::uint64_t> since_for_filter(std::string_view time_window, std::uint64_t now_secs)
{
    std::uint64_t length = 0;
    if (time_window == "hour")
        length = 3'600;
    else if (time_window == "shift")
        length = 43'200;
    else if (time_window == "day")
        length = 86'400;
    else if (time_window == "week")
        length = 604'800;
    else if (time_window == "month")
        length = 2'592'000;
    else
        return std::nullopt;
    // Unsigned subtraction would wrap below zero: an hour back from 1000 gives 0, not a huge
    // number.
    return now_secs > length ? now_secs - length : 0;
}

std::uint64_t unix_now_secs()
{
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // value.
    return millis > 0 ? static_cast<std::uint64_t>(millis) / 1000 : 0;
}

// Looks for the marker at any depth. A qm_agent_task with another value does not end the search;
// the members are still examined.
bool has_task_envelope(Json const& value)
{
    if (value.is_object()) {
        if (auto marker = value.find("qm_agent_task"); marker != value.end() && *marker == Json("v1"))
            return true;
        return std::any_of(value.begin(), value.end(), [](Json const& member) { return has_task_envelope(member); });
    }
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), [](Json const& element) { return has_task_envelope(element); });
    return false;
}

void add_task_evidence(TaskEvidenceMap& map, std::string const& task_id, std::string const& source, bool envelope)
{
    if (task_id.size() > kFieldTaskIdMaxBytes)
        return;
    // The index holds positions and not pointers, since entries may move in memory as it grows.
    // For a known id try_emplace keeps the old position and nothing is appended.
    auto [at, added] = map.index.try_emplace(task_id, map.entries.size());
    if (added)
        map.entries.emplace_back(task_id, TaskEvidence {});
    auto& evidence = map.entries[at->second].second;
    if (std::find(evidence.sources.begin(), evidence.sources.end(), source) == evidence.sources.end())
        evidence.sources.push_back(source);
    // Once set, the flag stays set, whatever later sightings bring.
    evidence.envelope = evidence.envelope || envelope;
}

void collect_task_ids(Json const& value, std::string const& source, TaskEvidenceMap& map)
{
    if (value.is_object()) {
        // The flag looks down from this object, not up. In
        // {"taskId":"a","deep":{"qm_agent_task":"v1"}} the id a gets it, but an id in an object
        // nested under a marked parent does not get it from that parent.
        bool envelope = has_task_envelope(value);
        for (auto const& [key, member] : value.items()) {
            if (key == "taskId" || key == "task_id") {
                // The value under a task id key is never searched further.
                if (member.is_string())
                    if (auto id = trimmed(member.get_ref<std::string const&>()); !id.empty())
                        add_task_evidence(map, id, source, envelope);
                continue;
            }
            collect_task_ids(member, source, map);
        }
    } else if (value.is_array()) {
        for (auto const& element : value)
            collect_task_ids(element, source, map);
    }
}

Json discover_field_task_ids(std::vector<Json> const& history, Json const& journal_rows, FieldOfficeFilter const& filter)
{
    TaskEvidenceMap map;
    for (auto const& id : filter.task_ids)
        add_task_evidence(map, id, "filter", false);
    for (auto const& row : history)
        collect_task_ids(row, "history", map);
    if (journal_rows.is_array())
        for (auto const& row : journal_rows)
            collect_task_ids(row, "journal", map);
    // A copy is sorted because sorting map.entries itself would leave the positions in map.index
    // wrong.
    auto entries = map.entries;
    std::stable_sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    Json rows = Json::array();
    for (auto& [id, evidence] : entries) {
        auto sources = evidence.sources;
        std::sort(sources.begin(), sources.end());
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        Json row = Json::object();
        row["task_id"] = id;
        row["sources"] = sources;
        row["envelope"] = evidence.envelope;
        rows.push_back(std::move(row));
    }
    return rows;
}

}
