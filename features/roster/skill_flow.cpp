/*
 * Builds one snapshot of a bot's skills from three daemon tool calls made one after another. Every
 * call ends as a status object with a count and a payload, even when it failed, so one failing
 * tool does not keep the others out of the snapshot. The surfaces and the import gate make no
 * calls of their own; they follow from the three `available` flags.
 */
#include "features/roster/skill_flow.h"

#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

#include <algorithm>

namespace quillmere::features::roster {

using common::Json;

namespace {

// The list a tool's count is taken from; for pending subscriptions the first
// of the three names that is present decides, list or not.
Json const* counted_list(std::string_view tool, Json const& payload)
{
    if (!payload.is_object())
        return nullptr;
    std::vector<char const*> keys;
    if (tool == "skill_catalog")
        keys = { "entries" };
    else if (tool == "skill_list_received")
        keys = { "skills" };
    else
        keys = { "pending", "subscriptions", "requests" };
    // Stops at the first name present: {"pending": null, "requests": [1, 2]} yields the null, and
    // the caller counts 0.
    for (auto key : keys)
        if (auto found = payload.find(key); found != payload.end())
            return &*found;
    return nullptr;
}

bool available(Json const& status) { return status.contains("available") && status["available"] == true; }

// `extra` names one more key, which is set to true; without it the key is left out.
Json surface(bool usable, char const* tool, char const* extra = nullptr)
{
    Json out = Json::object();
    out["available"] = usable;
    out["source_tool"] = tool;
    if (extra)
        out[extra] = true;
    return out;
}

}

Json skill_flow_tool_status(daemon_link::ProjectionBot const& bot, std::string_view tool, Json const& arguments)
{
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(bot), tool, arguments,
                                                kSkillFlowToolLimit);
    Json status = Json::object();
    status["available"] = answer.has_value();
    status["source_tool"] = tool;
    if (!answer) {
        status["count"] = 0;
        status["payload"] = Json::object();
        status["error"] = answer.error();
        return status;
    }
    // `list` points into the answer, so its size must be taken before the answer is moved into
    // `payload`.
    auto const* list = counted_list(tool, *answer);
    status["count"] = list && list->is_array() ? list->size() : 0;
    status["payload"] = std::move(*answer);
    return status;
}

Json read_skill_flow_for_bot(daemon_link::ProjectionBot const& bot)
{
    auto catalog = skill_flow_tool_status(bot, "skill_catalog", Json { { "debug", false } });
    auto received = skill_flow_tool_status(bot, "skill_list_received", Json::object());
    auto subscriptions = skill_flow_tool_status(bot, "skill_subscribe_pending", Json { { "detail", "full" }, { "limit", 20 } });
    // The flags are read now because the three statuses are moved into `flow` below.
    bool catalog_up = available(catalog);
    bool received_up = available(received);
    bool subscriptions_up = available(subscriptions);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());

    Json flow = Json::object();
    // A system clock set before 1970 would give a negative number; it is reported as 0.
    flow["generated_at_ms"] = std::max<std::int64_t>(0, now.count());
    flow["source_orvik_id"] = bot.orvik_id;
    flow["catalog"] = std::move(catalog);
    flow["received"] = std::move(received);
    flow["subscriptions"] = std::move(subscriptions);
    Json surfaces = Json::object();
    surfaces["skill_catalog"] = surface(catalog_up, "skill_catalog");
    surfaces["skill_list_received"] = surface(received_up, "skill_list_received");
    // Sharing is not asked about separately: it counts as usable when the catalog answered, just
    // as installing depends on the received list.
    surfaces["skill_share"] = surface(catalog_up, "skill_share", "draft_only");
    surfaces["skill_subscribe"] = surface(subscriptions_up, "skill_subscribe_request", "draft_only");
    surfaces["skill_install"] = surface(received_up, "skill_install + confirm", "gate");
    flow["surfaces"] = std::move(surfaces);
    Json gate = Json::object();
    gate["target"] = "clearances";
    // Depends on whether the received list could be read, not on how many skills it holds.
    gate["status"] = received_up ? "review_required" : "idle";
    flow["import_gate"] = std::move(gate);
    return flow;
}

}
