/*
 * Sends feedback to an orvik's daemon, reads its receipts back and adds the feedback contact. Each
 * entry point first resolves the orvik to a bot, stops if that fails, and labels its answer with
 * the bot's own orvik_id. Once a send request has gone out, its failures come back as a JSON
 * outcome in the success value, while status and contact add return theirs as errors.
 */
#include "features/transfers/feedback.h"
#include "features/conversations/contacts.h"
#include "features/conversations/conversation_summaries.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"
#include "runtime/runtime_start.h"
#include "runtime/tool_call_acquisition.h"

namespace quillmere::features::transfers {

namespace {

using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;

constexpr char kWriteFirst[] = "Write your feedback before sending.";
constexpr char kContactUnavailable[] = "The feedback contact isn't available right now. Try again in a little while.";

// The argument trimmed, when it holds anything but white space.
std::optional<std::string> given(std::optional<std::string> const& value)
{
    // Absent and blank both come out as nullopt, so callers need a single test for "nothing usable
    // was given".
    if (!value)
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

Json with_line_identity(Json answer, std::string const& orvik_id)
{
    answer["orvik_id"] = orvik_id;
    answer["contact_id"] = std::string(kFeedbackContactId);
    return answer;
}

// The outcome word is what separates the two cases for the page; the error text has the same place
// in both.
Json lost_or_refused(char const* outcome, std::string error)
{
    Json answer = Json::object();
    answer["outcome"] = outcome;
    answer["error"] = std::move(error);
    return answer;
}

RuntimeSurfaceError rejected(std::string message)
{
    // The category alone does not settle what is shown: state and next_action are set by hand
    // after make, so both callers of this helper give the same advice.
    auto error = RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, std::move(message));
    error.state = "failed";
    error.next_action = "Wait a few seconds, then try again.";
    return error;
}

}

std::expected<Json, std::string> desktop_feedback_send_blocking(daemon_link::ProjectionLive& live,
                                                                std::string const& orvik_id,
                                                                std::optional<std::string> const& text,
                                                                FeedbackIds const& ids)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());

    // A receipt id re-arms words the daemon already holds: nothing else rides along.
    Json arguments = Json::object();
    // With a receipt id present, text and client_operation_id are dropped without being looked at.
    // Blank words therefore fail only when there is no receipt id.
    if (auto receipt = given(ids.receipt_id)) {
        arguments["receipt_id"] = *receipt;
    } else {
        auto words = given(text);
        if (!words)
            return std::unexpected(kWriteFirst);
        arguments["text"] = *words;
        if (auto operation = given(ids.client_operation_id))
            arguments["client_operation_id"] = *operation;
    }

    // The request is made here rather than through the folding tool call, so
    // a refusal and a lost answer stay apart.
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto body = daemon_link::daemon_tool_call_body("feedback_send", arguments);
    auto answered = daemon_link::request_json(record, "POST", "/api/v1/mcp/rpc", body, kFeedbackSendLimit);
    Json answer;
    // Only a payload failure of kind Rejected becomes "refused"; no answer and an unreadable one
    // both become "transport_lost". The payload declared in the second condition stays in scope
    // for the branches after it, which is how they read its error.
    if (!answered) {
        answer = lost_or_refused("transport_lost", answered.error());
    } else if (auto payload = daemon_link::daemon_tool_payload(*answered, "feedback_send")) {
        answer = Json::object();
        answer["outcome"] = "answered";
        answer["receipt"] = std::move(*payload);
    } else if (payload.error().kind == daemon_link::DaemonToolPayloadFailureKind::Rejected) {
        answer = lost_or_refused("refused", payload.error().legacy_message);
    } else {
        // An unreadable answer may still have filed the words: not a refusal.
        answer = lost_or_refused("transport_lost", payload.error().legacy_message);
    }
    conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    return with_line_identity(std::move(answer), bot->orvik_id);
}

std::expected<Json, std::string> desktop_feedback_status_blocking(daemon_link::ProjectionLive& live,
                                                                  std::string const& orvik_id, FeedbackIds const& ids)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    // Exactly one argument goes out, the most specific one given: a receipt id wins over an
    // operation id, and with neither the daemon is asked for up to 20 recent entries.
    Json arguments = Json::object();
    if (auto receipt = given(ids.receipt_id))
        arguments["receipt_id"] = *receipt;
    else if (auto operation = given(ids.client_operation_id))
        arguments["client_operation_id"] = *operation;
    else
        arguments["limit"] = kFeedbackRecentListSize;
    // This goes through the folding call, so a refusal and a lost answer both arrive as one error
    // text. A status read files nothing, so the difference matters less than in a send.
    auto payload = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot), "feedback_status",
                                                 arguments, kFeedbackStatusLimit);
    if (!payload)
        return std::unexpected(payload.error());
    Json answer = Json::object();
    answer["orvik_id"] = bot->orvik_id;
    answer["contact_id"] = std::string(kFeedbackContactId);
    answer["receipt"] = std::move(*payload);
    return answer;
}

std::expected<Json, RuntimeSurfaceError> desktop_feedback_contact_add_blocking(daemon_link::ProjectionLive& live,
                                                                               std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    // The lookup fails with plain text, which has to be turned into the surface error type this
    // function returns.
    if (!bot)
        return std::unexpected(runtime::runtime_record_error(bot.error()));
    auto added = runtime::daemon_tool_call_by_endpoint_with_runtime_acquisition(*bot, "feedback_contact_add",
                                                                                Json::object(), kFeedbackContactAddLimit);
    if (!added)
        return std::unexpected(added.error());
    // A call that came back can still carry a refusal in its body, so the body is classified
    // before the add is believed.
    if (auto classified = daemon_link::classify_template_response(*added); !classified)
        return std::unexpected(rejected(classified.error()));

    // The add counts only once the daemon's own list shows the contact.
    auto listed = runtime::daemon_tool_call_by_endpoint_without_runtime_acquisition(*bot, "contact_list", Json::object(),
                                                                                    kFeedbackContactCheckLimit);
    if (!listed)
        return std::unexpected(listed.error());
    // Anything but an object with a "contacts" array is taken as an empty list, so a malformed
    // answer ends in the contact-unavailable error below.
    Json rows = listed->is_object() && listed->contains("contacts") && (*listed)["contacts"].is_array()
        ? (*listed)["contacts"] : Json::array();
    // The rows are a copy and are normalized in place, so this must come before the search
    // compares contact_id.
    conversations::normalize_contact_rows(rows);
    bool found = false;
    for (auto const& row : rows)
        found = found || common::string_at(row, "contact_id") == kFeedbackContactId;
    if (!found)
        return std::unexpected(rejected(kContactUnavailable));

    Json answer = Json::object();
    answer["status"] = "added";
    return with_line_identity(std::move(answer), bot->orvik_id);
}

}
