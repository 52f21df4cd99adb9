/*
 * Reads an orvik's transfers with one contact and its pending file offers from the daemon, and
 * shapes both for the page. The history is streamed: rows go into a text writer as they are read,
 * so no tree of the whole list is built here. The offers are read whole and normalized as a tree.
 * Both first resolve the orvik and turn a lookup error into the same failure type the tool calls
 * use.
 */
#include "features/transfers/transfer_reads.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/transfers/transfer_rows.h"

namespace quillmere::features::transfers {

namespace {

using Failure = gateway::DaemonToolPayloadFailure;

// The payload's list under `key`, moved out; anything else is an empty list.
Json take_list(Json& payload, char const* key)
{
    // A payload without a usable list gives an empty array, so the offers answer still has its
    // `offers` member.
    if (payload.is_object())
        if (auto found = payload.find(key); found != payload.end() && found->is_array())
            return std::move(*found);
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
    // A long list is written for the page row by row as it is read.
    return daemon_link::daemon_read_tool_list(
        daemon_link::registry_record_for_projection_bot(*bot), "transfer_list", Json { { "contact_id", contact } },
        kTransferReadLimit, "transfers",
        [&](Json const& payload, common::JsonRows& rows) -> std::expected<Json, Failure> {
            // A failure reported inside the payload has to end the read before anything is
            // written, or it would reach the page as a list of transfers.
            if (auto failure = daemon_link::template_failure(payload))
                return std::unexpected(Failure::from(std::move(*failure)));
            // The object is written by hand, so the order matters: '{' opens it with the first
            // member, ',' joins the second, and the key must stand directly before the rows.
            common::JsonTextWriter out;
            out.member('{', "orvik_id", bot->orvik_id);
            out.member(',', "contact_id", contact);
            out.text(",");
            out.key("transfers");
            write_transfer_rows(out, rows);
            out.text("}");
            return std::move(out).finish();
        });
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
    // The list is moved out of the payload, which must not be read for offers afterwards.
    answer["offers"] = normalize_transfer_offer_rows(take_list(*payload, "offers"));
    return answer;
}

}
