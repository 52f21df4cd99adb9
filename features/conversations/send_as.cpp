#include "features/conversations/send_as.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/conversations/conversation_summaries.h"
#include "features/devices/service_records.h"

namespace quillmere::features::conversations {

namespace {

// The reset time of a used-up allowance refusal, or nothing when the
// refusal is anything else.
std::optional<std::uint64_t> allowance_resets_at(std::optional<Json> const& data)
{
    if (!data || !data->is_object())
        return std::nullopt;
    auto code = data->find("error_code");
    if (code == data->end())
        return std::nullopt;
    auto read = devices::read_service_error_code(*code);
    if (!read || *read != devices::ServiceErrorCode::QuotaExhausted)
        return std::nullopt;
    auto resets = data->find("resets_at");
    if (resets == data->end() || !resets->is_number_unsigned())
        return std::nullopt;
    auto at = resets->get<std::uint64_t>();
    if (at == 0)
        return std::nullopt;
    return at;
}

}

Json send_as_tool_arguments(std::string const& contact_id, std::string const& text,
                            std::optional<std::string> const& idempotency_key)
{
    Json arguments = Json::object();
    arguments["contact_id"] = std::string(daemon_link::trim_unicode(contact_id));
    arguments["text"] = std::string(daemon_link::trim_unicode(text));
    if (idempotency_key)
        if (auto key = daemon_link::trim_unicode(*idempotency_key); !key.empty())
            arguments["idempotency_key"] = std::string(key);
    return arguments;
}

std::expected<Json, std::string> send_as_outcome(Json const& rpc_answer, std::string const& orvik_id,
                                                 std::string const& contact_id)
{
    auto payload = daemon_link::daemon_tool_payload(rpc_answer, "message_send");
    if (payload) {
        // Sent whether or not the payload names its message: the daemon
        // queued it, and a second send would make a second copy.
        Json answer = Json::object();
        answer["status"] = "sent";
        answer["orvik_id"] = orvik_id;
        answer["contact_id"] = contact_id;
        answer["result"] = std::move(*payload);
        return answer;
    }
    if (auto resets_at = allowance_resets_at(payload.error().data)) {
        Json answer = Json::object();
        answer["status"] = "not_sent";
        answer["reason"] = "send_allowance_used_up";
        answer["resets_at_unix_secs"] = *resets_at;
        answer["orvik_id"] = orvik_id;
        answer["contact_id"] = contact_id;
        return answer;
    }
    return std::unexpected(payload.error().legacy_message);
}

std::expected<Json, std::string> send_as_blocking(daemon_link::ProjectionLive& live, SendAsRequest const& request)
{
    auto bot = daemon_link::projection_bot_for(live, request.orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto contact = std::string(daemon_link::trim_unicode(request.contact_id));
    if (contact == kFeedbackLineContactId)
        return std::unexpected(std::string("Feedback for the Quillmere team goes through the feedback line, which keeps "
                                           "it and retries until it gets through. Send it from that conversation."));
    if (contact.empty())
        return std::unexpected(std::string("Choose a contact to message."));
    if (daemon_link::trim_unicode(request.body).empty())
        return std::unexpected(std::string("Type a message before sending."));
    auto arguments = send_as_tool_arguments(contact, request.body, request.idempotency_key);
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto answer = daemon_link::request_json(record, "POST", "/api/v1/mcp/rpc",
                                            daemon_link::daemon_tool_call_body("message_send", arguments),
                                            kSendToolLimit);
    if (!answer)
        return std::unexpected(answer.error());
    auto outcome = send_as_outcome(*answer, bot->orvik_id, contact);
    if (outcome && (*outcome)["status"] == "sent")
        CONVERSATION_SUMMARIES_CACHE().empty();
    return outcome;
}

}
