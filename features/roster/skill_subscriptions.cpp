/*
 * Lists the skill subscriptions of an orvik and asks the daemon to revoke one. Both commands
 * resolve the orvik in the projection before they call the daemon's tool. For the list, the reply
 * is searched for its array, and each element is reduced to a row of known keys, so the page does
 * not depend on what else the daemon sends. The revoke returns the reply as it came.
 */
#include "features/roster/skill_subscriptions.h"
#include "features/roster/daemon_rows.h"

#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

namespace quillmere::features::roster {

using common::Json;

Json skill_subscription_row(Json const& element)
{
    // Keys are written in the order the page receives them, so moving a statement moves a column
    // of the row.
    Json row = Json::object();
    for (auto key : { "subscription_id", "contact_id", "contact_name", "skill_name", "state" })
        row[key] = row_text(element, key);
    row["role"] = row_free(element, "role");
    row["catalog_id"] = row_text(element, "catalog_id");
    row["catalog_match"] = row_free(element, "catalog_match");
    // Flattens a nested object: {"source_contact": {"display_name": "Ann"}} becomes
    // source_contact_name "Ann".
    row["source_contact_name"] = row_text(row_free(element, "source_contact"), "display_name");
    row["can_stop_updates"] = row_flag(element, "can_stop_updates");
    row["forked_at"] = row_free(element, "forked_at");
    return row;
}

Json normalize_skill_subscription_rows(Json const& list)
{
    Json rows = Json::array();
    if (!list.is_array())
        return rows;
    for (auto const& element : list) {
        auto row = skill_subscription_row(element);
        // The id is what a later revoke has to name, so a row without one could not be acted on.
        // get_ref demands that the key holds a string, which is why the id must keep coming from
        // row_text.
        if (!row["subscription_id"].get_ref<std::string const&>().empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<Json, std::string> desktop_skill_subscriptions(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot),
                                                "skill_subscribe_list", Json::object(), kSubscriptionListLimit);
    if (!answer)
        return std::unexpected(answer.error());
    // `rows` is an older name of the list; it counts only when the answer
    // has no `subscriptions` at all.
    Json list = Json::array();
    // An answer of another shape is not an error here; it ends as an empty list. Presence of the
    // key decides, not its value: with "subscriptions" null and "rows" filled, the null is taken
    // and the normalizer turns it into no rows.
    if (answer->is_object()) {
        if (auto found = answer->find("subscriptions"); found != answer->end())
            list = *found;
        else if (auto rows = answer->find("rows"); rows != answer->end())
            list = *rows;
    }
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["scope"] = row_text(*answer, "scope");
    out["subscriptions"] = normalize_skill_subscription_rows(list);
    return out;
}

std::expected<Json, std::string> desktop_skill_subscribe_revoke(daemon_link::ProjectionLive& live,
                                                                std::string const& orvik_id,
                                                                std::string const& subscription_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    std::string id(daemon_link::trim_unicode(subscription_id));
    if (id.empty())
        return std::unexpected(kPickSubscriptionFirst);
    Json arguments = Json::object();
    arguments["subscription_id"] = id;
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot),
                                                "skill_subscribe_revoke", arguments, kSubscriptionRevokeLimit);
    if (!answer)
        return std::unexpected(answer.error());
    // The id returned is the trimmed one that was sent. Whether the subscription really stopped is
    // for the caller to read in `result`.
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["subscription_id"] = id;
    out["result"] = std::move(*answer);
    return out;
}

}
