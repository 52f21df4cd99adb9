/*
 * Fetches an orvik's skill catalog from its daemon and reduces each entry to a row with the same
 * keys whatever the daemon sent. Missing or mistyped fields become empty text or null instead of
 * errors, so only a failed bot lookup or daemon call fails the request. The failure-message rule
 * at the end works on any tool answer and is shared with the import code.
 */
#include "features/skills/skill_catalog.h"

#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

#include <chrono>

namespace quillmere::features::skills {

using common::Json;

namespace {

Json text_or_empty(Json const& entry, char const* key)
{
    if (entry.is_object())
        if (auto found = entry.find(key); found != entry.end() && found->is_string())
            return *found;
    return "";
}

// Unlike text_or_empty this does not check the type: whatever the daemon sent is passed on.
Json copied_or_null(Json const& entry, char const* key)
{
    if (entry.is_object())
        if (auto found = entry.find(key); found != entry.end())
            return *found;
    return nullptr;
}

}

Json skill_catalog_row(Json const& entry)
{
    Json row = Json::object();
    for (auto key : { "catalog_id", "name", "host", "provenance_kind" })
        row[key] = text_or_empty(entry, key);
    for (auto key : { "reviewed_at", "file_count", "content_bytes" })
        row[key] = copied_or_null(entry, key);
    return row;
}

std::expected<Json, std::string> desktop_skill_catalog(daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto answer = daemon_link::daemon_tool_call(record, "skill_catalog", Json::object(), std::chrono::seconds(8));
    if (!answer)
        return std::unexpected(answer.error());
    // An answer without an `entries` array gives an empty list, not an error, and an entry that is
    // not an object still gives a row of blanks and nulls.
    Json skills = Json::array();
    if (answer->is_object())
        if (auto entries = answer->find("entries"); entries != answer->end() && entries->is_array())
            for (auto const& entry : *entries)
                skills.push_back(skill_catalog_row(entry));
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["skills"] = std::move(skills);
    return out;
}

std::string skill_failure_message(Json const& answer, std::string_view fallback)
{
    // The first key present decides, even when its value is unusable: {"message": 5, "hint": "Try
    // later"} gives the fallback, not the hint.
    if (answer.is_object())
        for (auto key : { "message", "hint", "user_message" })
            if (auto found = answer.find(key); found != answer.end()) {
                if (found->is_string()) {
                    auto text = daemon_link::trim_unicode(found->get_ref<std::string const&>());
                    if (!text.empty())
                        return std::string(text);
                }
                return std::string(fallback);
            }
    return std::string(fallback);
}

}
