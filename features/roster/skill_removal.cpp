/*
 * Takes a skill away from an orvik through one daemon tool call, in two forms that believe the
 * answer to different degrees. The catalog removal looks the orvik up in the projection, then
 * hands the bot to the target function, which refuses malformed ids, calls the daemon and lets
 * removal_confirmed check the reply field by field before a result is built. The uninstall works
 * by skill name and returns the daemon's reply unjudged. A failure at any step ends the work there
 * and comes back as a sentence.
 */
#include "features/roster/skill_removal.h"

#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

namespace quillmere::features::roster {

using common::Json;

namespace {

// The daemon's answer states exactly the asked-for change, or it is not
// believed: a removal is never reported on the daemon's word alone.
bool removal_confirmed(Json const& answer, std::string const& catalog_id, bool& changed)
{
    if (!answer.is_object())
        return false;
    auto status = answer.find("status");
    if (status == answer.end() || !status->is_string())
        return false;
    // Set here and then used as the yardstick for catalog_changed below, so `changed` means
    // something to the caller only when the function returns true. For instance, "already_missing"
    // together with catalog_changed true contradicts itself and is refused.
    if (*status == "removed")
        changed = true;
    else if (*status == "already_missing")
        changed = false;
    else
        return false;
    auto id = answer.find("catalog_id");
    if (id == answer.end() || !id->is_string() || *id != catalog_id)
        return false;
    auto catalog_changed = answer.find("catalog_changed");
    if (catalog_changed == answer.end() || !catalog_changed->is_boolean() || *catalog_changed != changed)
        return false;
    // The reply must state outright that no files changed; leaving the field out is refused just
    // like true.
    auto files_changed = answer.find("files_changed");
    if (files_changed == answer.end() || !files_changed->is_boolean() || *files_changed != false)
        return false;
    // Unlike the fields above, this one may be absent: only a boolean true turns down a reply that
    // otherwise matches.
    auto cancelled = answer.find("cancelled");
    return cancelled == answer.end() || !cancelled->is_boolean() || *cancelled == false;
}

}

std::expected<Json, std::string> skill_catalog_remove_for_target(std::string const& orvik_id,
                                                                 std::string const& catalog_id,
                                                                 daemon_link::ProjectionBot const& bot)
{
    if (daemon_link::trim_unicode(orvik_id).empty())
        return std::unexpected("Choose an ORvik first.");
    // An id with blanks around it is refused, never repaired: it would name
    // another record.
    if (catalog_id.empty() || daemon_link::trim_unicode(catalog_id) != catalog_id)
        return std::unexpected(kChooseSkillToRemove);
    Json arguments = Json::object();
    arguments["catalog_id"] = catalog_id;
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(bot),
                                                "skill_catalog_remove", arguments, kSkillRemovalLimit);
    if (!answer)
        return std::unexpected(answer.error());
    bool changed = false;
    if (!removal_confirmed(*answer, catalog_id, changed))
        return std::unexpected(kRemovalUnconfirmed);
    // Built from the arguments and the checked flag rather than copied from the reply, so further
    // fields the daemon sends do not reach the caller.
    Json out = Json::object();
    out["orvik_id"] = orvik_id;
    out["catalog_id"] = catalog_id;
    out["status"] = changed ? "removed" : "already_missing";
    out["catalog_changed"] = changed;
    out["files_changed"] = false;
    return out;
}

std::expected<Json, std::string> desktop_skill_catalog_remove(daemon_link::ProjectionLive& live,
                                                              std::string const& orvik_id,
                                                              std::string const& catalog_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    return skill_catalog_remove_for_target(bot->orvik_id, catalog_id, *bot);
}

std::expected<Json, std::string> desktop_skill_uninstall(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::string const& skill_name,
                                                         std::optional<std::string> const& host)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    // The name is trimmed and then used, whereas a catalog id with the same blanks is refused: "
    // notes " is sent as "notes", and the result carries the trimmed form.
    std::string name(daemon_link::trim_unicode(skill_name));
    if (name.empty())
        return std::unexpected(kPickSkillToRemove);
    Json arguments = Json::object();
    arguments["skill_name"] = name;
    // A blank host counts as none given: the key is left out instead of being sent empty.
    if (host && !daemon_link::trim_unicode(*host).empty())
        arguments["host"] = std::string(daemon_link::trim_unicode(*host));
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot), "skill_uninstall",
                                                arguments, kSkillRemovalLimit);
    if (!answer)
        return std::unexpected(answer.error());
    // Success here means that the tool call was answered; what the daemon did has to be read from
    // `result`.
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["skill_name"] = name;
    out["result"] = std::move(*answer);
    return out;
}

}
