#include "features/transfers/transfer_reads.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/transfers/transfer_rows.h"

namespace quillmere::features::transfers {

namespace {

using Failure = gateway::DaemonToolPayloadFailure;

// The payload's list under `key`; anything else is an empty list.
Json list_at(Json const& payload, char const* key)
{
    if (payload.is_object())
        if (auto found = payload.find(key); found != payload.end() && found->is_array())
            return *found;
    return Json::array();
}

}

std::expected<Json, Failure> transfer_history_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                       std::string const& contact_id)
{
    auto contact = std::string(daemon_link::trim_unicode(contact_id));
    if (contact.empty())
        return std::unexpected(Failure::from("Choose a conversation first."));
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(Failure::from(bot.error()));
    auto payload = daemon_link::daemon_read_tool_call(daemon_link::registry_record_for_projection_bot(*bot),
                                                      "transfer_list", Json { { "contact_id", contact } },
                                                      kTransferReadLimit);
    if (!payload)
        return std::unexpected(payload.error());
    auto classified = daemon_link::classify_template_response(*payload);
    if (!classified)
        return std::unexpected(Failure::from(classified.error()));
    Json answer = Json::object();
    answer["orvik_id"] = bot->orvik_id;
    answer["contact_id"] = contact;
    answer["transfers"] = normalize_transfer_rows(list_at(*classified, "transfers"));
    return answer;
}

std::expected<Json, Failure> transfer_offers_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(Failure::from(bot.error()));
    auto payload = daemon_link::daemon_read_tool_call(daemon_link::registry_record_for_projection_bot(*bot),
                                                      "transfer_offers", Json::object(), kTransferReadLimit);
    if (!payload)
        return std::unexpected(payload.error());
    Json answer = Json::object();
    answer["orvik_id"] = bot->orvik_id;
    answer["offers"] = normalize_transfer_offer_rows(list_at(*payload, "offers"));
    return answer;
}

}
