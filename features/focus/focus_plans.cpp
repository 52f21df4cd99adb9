/*
 * Applies the reference file rule to a Focus revision and sends the save to the orvik's owner
 * route. Picked files are kept in one process-wide, locked scope under a key made of orvik and
 * plan. A save checks each material path against the caller's copy of those picks, then against
 * the paths found by paging through the plan's saved history, and posts the revision once every
 * path is accounted for. Clearing the picks is the last step, after an answered save.
 */
#include "features/focus/focus_plans.h"

#include "features/focus/owner_route.h"

namespace quillmere::features::focus {

using common::Json;

// Writing the pair as JSON keeps keys apart whatever characters the ids hold: a missing plan gives
// ["o1",null], a plan called null gives ["o1","null"]. The save forgets picks under this key, so
// they have to be remembered under the same one.
std::string focus_material_key(std::string_view orvik_id, std::optional<std::string> const& focus_ref)
{
    Json key = Json::array();
    key.push_back(std::string(orvik_id));
    key.push_back(focus_ref ? Json(*focus_ref) : Json(nullptr));
    return common::dump_json(key);
}

void FocusMaterialScope::remember(std::string const& key, std::vector<DesktopDroppedPath> const& items)
{
    std::lock_guard guard(m_lock);
    // This creates the entry even when no item qualifies; picked_for gives an empty set either
    // way.
    auto& paths = m_picked[key];
    for (auto const& item : items)
        if (item.kind == DroppedPathKind::File && item.path)
            paths.insert(*item.path);
}

// Returns a copy, so the caller can go on using the set after the lock is released and while other
// picks arrive.
std::set<std::string> FocusMaterialScope::picked_for(std::string const& key) const
{
    std::lock_guard guard(m_lock);
    auto found = m_picked.find(key);
    return found == m_picked.end() ? std::set<std::string>() : found->second;
}

void FocusMaterialScope::forget(std::string const& key)
{
    std::lock_guard guard(m_lock);
    m_picked.erase(key);
}

FocusMaterialScope& focus_material_scope()
{
    // Built on first use and shared by the whole process; the language makes that first
    // construction safe between threads.
    static FocusMaterialScope scope;
    return scope;
}

// A revision of another shape yields no paths instead of an error, and odd elements are skipped.
// The type and presence checks come before each lookup because indexing a constant JSON object by
// a missing key is not allowed. Duplicates stay in the list.
std::vector<std::string> focus_revision_materials(Json const& revision)
{
    std::vector<std::string> paths;
    if (!revision.is_object() || !revision.contains("requested_scope") || !revision["requested_scope"].is_array())
        return paths;
    for (auto const& element : revision["requested_scope"])
        if (element.is_object() && element.value("kind", Json()) == "material_file" && element.contains("value")
            && element["value"].is_string())
            paths.push_back(element["value"].get<std::string>());
    return paths;
}

namespace {

constexpr char kHistoryRoute[] = "/api/v1/focus/multi/history";
constexpr char kSaveRoute[] = "/api/v1/focus/multi/save";

// A non-negative integer cursor, else none.
std::optional<std::uint64_t> cursor_of(Json const& value)
{
    // 7 gives 7, while -1, 7.5 and the text "7" give none. The signed case is tested before the
    // cast, which would turn a negative number into a huge cursor.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// A refusal is an ordinary answer with an `outcome`, not the error side of the result, so the
// caller handles it like a reply from the owner route.
Json local_refusal(std::string const& orvik_id)
{
    Json answer = Json::object();
    answer["outcome"] = "refused";
    answer["code"] = "focus_unknown_value";
    answer["detail"] = Json { { "field", "requested_scope" } };
    answer["orvik_id"] = orvik_id;
    return answer;
}

}

std::expected<std::set<std::string>, std::string> focus_multi_known_materials(
    daemon_link::RegistryRecord const& record, std::string const& orvik_id, std::optional<std::string> const& focus_ref)
{
    std::set<std::string> known;
    if (!focus_ref)
        return known;
    std::uint64_t after = 0;
    for (;;) {
        Json body = Json::object();
        body["focus_ref"] = *focus_ref;
        body["after_seq"] = after;
        body["limit"] = kKnownMaterialsPage;
        auto answer = focus_owner_request_until(record, orvik_id, kHistoryRoute, body, kOwnerReadLimit);
        // One unanswered page discards what was gathered so far: with a partial set, a path named
        // on an unread page would look unknown and be refused.
        if (answer.value("outcome", Json()) != "answered")
            return std::unexpected(std::string(kFocusHistoryUnreadable));
        Json const data = answer.contains("data") ? answer["data"] : Json();
        if (data.is_object() && data.contains("revisions") && data["revisions"].is_array())
            for (auto const& row : data["revisions"])
                if (row.is_object() && row.contains("content"))
                    for (auto& path : focus_revision_materials(row["content"]))
                        known.insert(std::move(path));
        // Only a cursor that grows goes on: a daemon that repeats or lowers
        // it ends the paging instead of looping.
        auto next = data.is_object() && data.contains("next_after_seq") ? cursor_of(data["next_after_seq"]) : std::nullopt;
        // With cursors 10, 20, 20 the third page is still harvested, then the paging ends because
        // 20 does not exceed 20. A first page without a usable cursor ends it at once.
        if (!next || *next <= after)
            return known;
        after = *next;
    }
}

std::expected<Json, std::string> focus_multi_save_blocking(FocusSaveRequest const& request,
                                                           std::set<std::string> const& picked)
{
    auto record = daemon_link::record_for_orvik(request.orvik_id);
    auto materials = focus_revision_materials(request.revision);
    std::optional<std::set<std::string>> known;
    for (auto const& path : materials) {
        if (picked.contains(path))
            continue;
        // The history is read at most once per save, and not at all when every path was picked.
        // With picks {a} and a revision naming a, b and c, a is passed over, b triggers the read
        // and c reuses it.
        if (!known) {
            if (!record)
                return std::unexpected(record.error());
            auto read = focus_multi_known_materials(*record, request.orvik_id, request.focus_ref);
            if (!read)
                return std::unexpected(read.error());
            known = std::move(*read);
        }
        // One unknown path refuses the whole save, before anything is posted.
        if (!known->contains(path))
            return local_refusal(request.orvik_id);
    }
    if (!record)
        return std::unexpected(record.error());
    Json body = Json::object();
    // A missing plan or generation is sent as an explicit null, so both members are present in
    // every request.
    body["focus_ref"] = request.focus_ref ? Json(*request.focus_ref) : Json(nullptr);
    body["expected_generation"] = request.expected_generation ? Json(*request.expected_generation) : Json(nullptr);
    body["revision"] = request.revision;
    // Whatever its outcome, the reply is returned as a value. Unless it is "answered" the picks
    // stay, so the same revision can be tried again without picking its files anew.
    auto answer = focus_owner_request_until(*record, request.orvik_id, kSaveRoute, body, kOwnerWriteLimit);
    // The files picked for this edit no longer count once a version is saved.
    if (answer.value("outcome", Json()) == "answered")
        focus_material_scope().forget(focus_material_key(request.orvik_id, request.focus_ref));
    return answer;
}

}
