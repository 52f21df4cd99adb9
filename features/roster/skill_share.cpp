/*
 * Shares one catalog skill of an orvik with a contact by a single daemon call. The orvik is
 * resolved first, then the skill and the contact are trimmed and checked, and last an operation id
 * is settled, either the caller's or a fresh one drawn from the process-wide counter. The daemon's
 * reply is wrapped together with its echo of that id.
 */
#include "features/roster/skill_share.h"

#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

#include <algorithm>

namespace quillmere::features::roster {

using common::Json;

std::atomic<std::uint64_t> COUNTER { 0 };

std::string desktop_skill_share_operation_id()
{
    // A clock set before 1970 gives a negative count, which is raised to 0 to keep a minus sign
    // out of the id. The atomic counter tells apart ids made in the same millisecond, also across
    // threads; the first one ends in "-0".
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    auto count = COUNTER.fetch_add(1);
    return "desk-share-" + std::to_string(std::max<std::int64_t>(0, now.count())) + "-" + std::to_string(count);
}

std::expected<Json, std::string> desktop_skill_share(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                     std::string const& catalog_id, std::string const& contact_id,
                                                     std::optional<std::string> const& operation_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    std::string catalog(daemon_link::trim_unicode(catalog_id));
    if (catalog.empty())
        return std::unexpected(kPickSkillToShare);
    std::string contact(daemon_link::trim_unicode(contact_id));
    if (contact.empty())
        return std::unexpected(kPickContactToShare);
    // Only a call that gets this far uses up a count.
    std::string operation = operation_id ? std::string(daemon_link::trim_unicode(*operation_id)) : std::string();
    // A blank id is treated like a missing one. A caller that means to repeat a share must pass
    // its own id again, since each fallback id is new and an error return does not carry it.
    if (operation.empty())
        operation = desktop_skill_share_operation_id();
    Json arguments = Json::object();
    arguments["contact_id"] = contact;
    arguments["catalog_id"] = catalog;
    arguments["operation_id"] = operation;
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot), "skill_share",
                                                arguments, kSkillShareLimit);
    if (!answer)
        return std::unexpected(answer.error());
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["contact_id"] = contact;
    // Has to be read before the next statement moves the answer away.
    out["operation_id"] = answer->is_object() && answer->contains("operation_id") ? (*answer)["operation_id"] : Json(nullptr);
    out["result"] = std::move(*answer);
    return out;
}

}
