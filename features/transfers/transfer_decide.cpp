/*
 * Carries out one accept or decline on a file offer and packs what happened into an evidence
 * object. transfer_decide_blocking checks the arguments and finds the orvik's daemon, then
 * transfer_decide_with makes the tool calls in order, each depending on the answer before it.
 * Accepting goes from transfer_accept to confirm to transfer_status and stops at the first step
 * that fails or gives nothing to go on with. A failed call becomes part of the evidence, while the
 * error return is kept for bad arguments or an orvik that can't be resolved.
 */
#include "features/transfers/transfer_decide.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"

namespace quillmere::features::transfers {

namespace {

// A missing key, a non-string value or a payload that is no object all give "", so the text fields
// of the evidence keep one type.
Json text_or_empty(Json const& payload, char const* key)
{
    if (payload.is_object())
        if (auto found = payload.find(key); found != payload.end() && found->is_string())
            return *found;
    return "";
}

// Writes either payload or error, never both; `ok` tells which one to look for. The payload passed
// in is dropped when the call failed.
Json attempt_record(ToolResult const& call, Json payload)
{
    Json record = Json::object();
    record["ok"] = call.has_value();
    if (call)
        record["payload"] = std::move(payload);
    else
        record["error"] = call.error().to_json();
    return record;
}

ToolResult call_tool(daemon_link::ProjectionBot const& bot, char const* tool, Json arguments,
                     std::chrono::milliseconds limit)
{
    // Each call takes the daemon's address anew.
    return daemon_link::daemon_read_tool_call(daemon_link::registry_record_for_projection_bot(bot), tool, arguments,
                                              limit);
}

}

std::optional<Json> transfer_accept_confirm_args(Json const& first_turn, std::string const& offer_id)
{
    // The default Json() is null, which differs from the expected text, so a turn without a state
    // is refused like one with another state.
    if (!first_turn.is_object() || first_turn.value("state", Json()) != "awaiting_user_confirmation")
        return std::nullopt;
    auto pending = first_turn.find("pending_confirmation_id");
    if (pending == first_turn.end() || !pending->is_string())
        return std::nullopt;
    // The id is trimmed before use: " p1 " is confirmed as p1, and an id of spaces alone counts as
    // none.
    auto id = daemon_link::trim_unicode(pending->get_ref<std::string const&>());
    if (id.empty())
        return std::nullopt;
    // The offer id is sent again in every case; any other name asked for is
    // an argument the desktop cannot vouch for.
    if (auto resupply = first_turn.find("resupply_args_on_confirm");
        resupply != first_turn.end() && resupply->is_array())
        for (auto const& name : *resupply)
            if (name.is_string() && name != "offer_id")
                return std::nullopt;
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = std::string(id);
    arguments["user_response_text"] = "yes";
    arguments["offer_id"] = offer_id;
    return arguments;
}

Json transfer_confirm_answer(Json const& payload)
{
    Json answer = Json::object();
    // Only the JSON value true counts as cancelled. With the text "true" the payload is read as an
    // ordinary answer with a status and a transfer id.
    if (payload.is_object() && payload.value("cancelled", Json()) == true) {
        answer["cancelled"] = true;
        answer["reason"] = text_or_empty(payload, "reason");
        return answer;
    }
    answer["status"] = text_or_empty(payload, "status");
    auto id = text_or_empty(payload, "transfer_id");
    // A transfer_id that is a string wins even when empty; transferId is read only if the first
    // key is missing or holds another type.
    answer["transfer_id"] = payload.is_object() && payload.contains("transfer_id") && payload["transfer_id"].is_string()
        ? id
        : text_or_empty(payload, "transferId");
    return answer;
}

Json transfer_decide_evidence(std::string const& orvik_id, std::string const& offer_id, std::string const& decision,
                              std::string const& stage, ToolResult const& call,
                              std::optional<ToolResult> const& readback)
{
    // Stays null for a failed call, where attempt_record writes the error instead.
    Json payload = nullptr;
    if (call) {
        // The stage is tested before the decision, because an accept that stopped at its first
        // turn has no confirm answer to read. When transfer_decide_with reports a successful call
        // at this stage, no confirm arguments could be made, so `pending` is false.
        if (stage == "offer") {
            payload = Json::object();
            payload["pending"] = transfer_accept_confirm_args(*call, offer_id).has_value();
            payload["status"] = text_or_empty(*call, "status");
        } else if (decision == "decline") {
            payload = Json::object();
            payload["status"] = text_or_empty(*call, "status");
        } else {
            payload = transfer_confirm_answer(*call);
        }
    }
    Json evidence = Json::object();
    evidence["orvik_id"] = orvik_id;
    evidence["offer_id"] = offer_id;
    evidence["decision"] = decision;
    evidence["stage"] = stage;
    evidence["attempt"] = attempt_record(call, std::move(payload));
    // Null means that no read-back was tried, which differs from an object with `ok` false, where
    // it was tried and failed.
    if (!readback) {
        evidence["readback"] = nullptr;
        return evidence;
    }
    Json record = Json::object();
    record["ok"] = readback->has_value();
    // Two layers are unwrapped here: the optional was checked above, and this tests the call's own
    // result.
    if (*readback) {
        record["transfer_id"] = text_or_empty(**readback, "transfer_id");
        record["status"] = text_or_empty(**readback, "status");
    } else {
        record["error"] = readback->error().to_json();
    }
    evidence["readback"] = std::move(record);
    return evidence;
}

Json transfer_decide_with(std::string const& orvik_id, std::string const& offer_id, std::string const& decision,
                          daemon_link::ProjectionBot const& bot)
{
    auto evidence = [&](char const* stage, ToolResult const& call, std::optional<ToolResult> const& readback = {}) {
        return transfer_decide_evidence(orvik_id, offer_id, decision, stage, call, readback);
    };
    Json offer_arguments { { "offer_id", offer_id } };
    if (decision == "decline")
        return evidence("decline", call_tool(bot, "transfer_decline", offer_arguments, kTransferDecisionLimit));
    auto first = call_tool(bot, "transfer_accept", offer_arguments, kTransferDecisionLimit);
    // Without a first turn there is no pending id, so confirm can't be sent.
    if (!first)
        return evidence("offer", first);
    auto arguments = transfer_accept_confirm_args(*first, offer_id);
    // Nothing more is sent: the offer stays pending at the daemon.
    if (!arguments)
        return evidence("offer", first);
    auto confirmed = call_tool(bot, "confirm", *arguments, kTransferConfirmLimit);
    if (!confirmed)
        return evidence("confirm", confirmed);
    // A cancelled answer carries no transfer_id, so the default "" applies and the read-back below
    // is skipped, as it is for a blank id.
    auto transfer_id = transfer_confirm_answer(*confirmed).value("transfer_id", std::string());
    if (daemon_link::is_blank_unicode(transfer_id))
        return evidence("confirm", confirmed);
    // The id goes back exactly as the confirm gave it.
    auto status = call_tool(bot, "transfer_status", Json { { "transfer_id", transfer_id } }, kTransferStatusLimit);
    return evidence("confirm", confirmed, status);
}

std::expected<Json, std::string> transfer_decide_blocking(daemon_link::ProjectionLive& live,
                                                          std::string const& orvik_id, std::string const& offer_id,
                                                          std::string const& decision)
{
    // The trimmed id is used from here on, both in the calls and in the evidence. The arguments
    // are checked before the orvik is looked up, so a bad one is reported whatever the state of
    // the projection.
    auto offer = std::string(daemon_link::trim_unicode(offer_id));
    if (offer.empty())
        return std::unexpected(std::string("Choose a file offer first."));
    if (decision != "accept" && decision != "decline")
        return std::unexpected(std::string("Choose accept or decline."));
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    // The evidence names the orvik by the id of the record found, not by the argument.
    return transfer_decide_with(bot->orvik_id, offer, decision, *bot);
}

}
