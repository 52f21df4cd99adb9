/*
 * Reads a device row's `home_first_use` record and keeps such records per id in the row's
 * `home_first_use_by_orvik` map. Annotating files one answer's records under the id it was given;
 * folding then joins the maps of further answers into the merged rows with the same `id`. Folding
 * looks only at the maps, so each answer has to be annotated first. An answer without a device
 * list is left as it is.
 */
#include "features/devices/home_first_use.h"
#include "daemon_link/projection_records.h"

#include <array>

#include <unordered_map>
namespace quillmere::features::devices {

namespace {

// The positions matter: they match the array form and the struct's member order, and
// `optional_field` and `from_json` use them as indices.
constexpr std::array<std::string_view, 8> kFields = { "schema",         "transport_mode",     "same_home",
                                                      "target_authorization", "reason", "history_address",
                                                      "history_contact_id", "next_action" };

// Index 4 is `reason` and 6 is `history_contact_id`.
bool optional_field(std::size_t index) { return index == 4 || index == 6; }

std::string expectation(std::string_view what) { return std::string(what) + ", expected struct HomeFirstUseWire"; }

}

// Writes absent optional values as null instead of leaving them out, so the result still has all
// eight names that annotating demands.
Json HomeFirstUseWire::to_json() const
{
    Json out = Json::object();
    out["schema"] = schema;
    out["transport_mode"] = transport_mode;
    out["same_home"] = same_home;
    out["target_authorization"] = target_authorization;
    out["reason"] = reason ? Json(*reason) : Json(nullptr);
    out["history_address"] = history_address;
    out["history_contact_id"] = history_contact_id ? Json(*history_contact_id) : Json(nullptr);
    out["next_action"] = next_action;
    return out;
}

// Takes an array of exactly eight values or an object, whose unknown keys are ignored. The
// pointers refer into `value`, so nothing is copied until a field proves to be text.
std::expected<HomeFirstUseWire, std::string> HomeFirstUseWire::from_json(Json const& value)
{
    std::array<Json const*, 8> values {};
    if (value.is_array()) {
        if (value.size() != kFields.size())
            return std::unexpected(expectation("invalid length " + std::to_string(value.size())));
        for (std::size_t i = 0; i < kFields.size(); ++i)
            values[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            auto found = value.find(std::string(kFields[i]));
            if (found != value.end())
                values[i] = &*found;
        }
    } else {
        return std::unexpected(expectation("invalid type"));
    }
    std::array<std::optional<std::string>, 8> texts;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        Json const* field = values[i];
        // A null counts as absent only for the two optional fields. A null `schema` goes on to the
        // type error below, while a missing one is reported as missing.
        if (!field || (optional_field(i) && field->is_null())) {
            if (!optional_field(i))
                return std::unexpected("missing field `" + std::string(kFields[i]) + "`");
            continue;
        }
        if (!field->is_string())
            return std::unexpected("invalid type for `" + std::string(kFields[i]) + "`, expected a string");
        texts[i] = field->get<std::string>();
    }
    // The loop has returned unless every required text is filled, so these dereferences hold.
    return HomeFirstUseWire { *texts[0], *texts[1], *texts[2], *texts[3], texts[4], *texts[5], texts[6], *texts[7] };
}

// `data.devices` wins over a top-level `devices`. If it is present but no array, the result is
// null and the top level is not tried.
Json const* owner_device_rows(Json const& answer)
{
    if (!answer.is_object())
        return nullptr;
    auto data = answer.find("data");
    Json const* rows = nullptr;
    if (data != answer.end() && data->is_object() && data->contains("devices"))
        rows = &(*data)["devices"];
    else if (auto top = answer.find("devices"); top != answer.end())
        rows = &*top;
    return rows && rows->is_array() ? rows : nullptr;
}

// The cast is allowed because the answer itself is not const here.
Json* owner_device_rows_mut(Json& answer) { return const_cast<Json*>(owner_device_rows(answer)); }

void annotate_home_first_use_by_orvik(Json& answer, std::optional<std::string_view> orvik_id)
{
    // A missing or blank id becomes empty: rows then still get their map, but no entry.
    std::string id = orvik_id ? std::string(daemon_link::trim_unicode(*orvik_id)) : std::string();
    auto rows = owner_device_rows_mut(answer);
    if (!rows)
        return;
    for (auto& row : *rows) {
        if (!row.is_object())
            continue;
        auto row_id = row.find("id");
        if (row_id == row.end() || !row_id->is_string())
            continue;
        std::optional<Json> entry;
        if (!id.empty()) {
            auto record = row.find("home_first_use");
            // Stricter than `from_json`, which lets the optional names be missing and also takes
            // an array.
            if (record != row.end() && record->is_object()
                && std::ranges::all_of(kFields, [&](auto name) { return record->contains(std::string(name)); })) {
                auto read = HomeFirstUseWire::from_json(*record);
                if (read && read->schema == kHomeFirstUseSchema)
                    entry = read->to_json();
            }
        }
        // `entry` is a copy, so it does not matter that adding a key may move the row's members. A
        // value that is not an object stays untouched.
        if (!row.contains("home_first_use_by_orvik"))
            row["home_first_use_by_orvik"] = Json::object();
        auto& map = row["home_first_use_by_orvik"];
        if (map.is_object() && entry)
            map[id] = std::move(*entry);
    }
}

// Existing entries win: {a: 1} with {a: 2, b: 3} gives {a: 1, b: 3}. No value means neither row
// has a map, which differs from an empty one.
std::optional<Json> home_first_use_by_orvik_union(Json const& existing, Json const& incoming)
{
    auto map_of = [](Json const& row) -> Json const* {
        if (!row.is_object())
            return nullptr;
        auto found = row.find("home_first_use_by_orvik");
        return found != row.end() && found->is_object() ? &*found : nullptr;
    };
    auto first = map_of(existing);
    auto second = map_of(incoming);
    if (!first && !second)
        return std::nullopt;
    Json out = first ? *first : Json::object();
    if (second)
        for (auto const& [key, value] : second->items())
            if (!out.contains(key))
                out[key] = value;
    return out;
}

void fold_home_first_use_by_orvik(Json& merged, std::vector<Json> const& extra)
{
    auto rows = owner_device_rows_mut(merged);
    if (!rows)
        return;
    // The first merged row of each phone id, found by lookup.
    std::unordered_map<std::string, Json*> at;
    // The pointers stay valid because no row is added or removed below. `try_emplace` keeps the
    // first row of a repeated id.
    for (auto& target : *rows)
        if (target.is_object() && target.contains("id") && target["id"].is_string())
            at.try_emplace(target["id"].get<std::string>(), &target);
    for (auto const& answer : extra) {
        auto extra_rows = owner_device_rows(answer);
        if (!extra_rows)
            continue;
        for (auto const& row : *extra_rows) {
            if (!row.is_object() || !row.contains("id") || !row["id"].is_string())
                continue;
            auto found = at.find(row["id"].get<std::string>());
            // Rows unknown to the merged answer are skipped, not added.
            if (found == at.end())
                continue;
            if (auto joined = home_first_use_by_orvik_union(*found->second, row))
                (*found->second)["home_first_use_by_orvik"] = std::move(*joined);
        }
    }
}

}
