#include "features/conversations/pairing_requests.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace quillmere::features::conversations {

namespace {

using daemon_link::RegistryRecord;
using gateway::DaemonToolPayloadFailure;
using gateway::DaemonToolPayloadFailureKind;
using gateway::DaemonToolPayloadProvenance;
using namespace std::chrono_literals;

constexpr auto kListLimit = 8s;
constexpr auto kDecisionLimit = 12s;
constexpr auto kReadBackLimit = 8s;

Json const* member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The value of a key when it is a JSON string, unchanged; else "".
std::string text_or_empty(Json const& object, std::string_view key)
{
    return common::string_at(object, key).value_or("");
}

Json value_or_null(Json const& object, std::string_view key)
{
    auto const* value = member(object, key);
    return value ? *value : Json(nullptr);
}

bool is_contact_id(Json const& value)
{
    if (!value.is_string())
        return false;
    auto const& text = value.get_ref<std::string const&>();
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool is_waiting_word(std::string_view word)
{
    return word.empty() || word == "open" || word == "pending" || word == "waiting" || word == "received_pending";
}

Json incoming_row(Json const& element)
{
    Json row = Json::object();
    std::string id;
    for (auto key : { "request_id", "requestId", "id" })
        if (auto const* value = member(element, key); value && value->is_string()) {
            id = value->get<std::string>();
            break;
        }
    row["request_id"] = id;
    std::string from;
    for (auto key : { "name", "display_name", "peer", "alias", "sender" })
        if (auto const* value = member(element, key);
            value && value->is_string() && !common::trim(value->get_ref<std::string const&>()).empty()) {
            from = value->get<std::string>();
            break;
        }
    row["from"] = from;
    Json created = nullptr;
    for (auto key : { "received_at_unix", "created_at", "received_at" })
        if (auto const* value = member(element, key)) {
            created = *value;
            break;
        }
    row["created_at"] = created;
    row["expires_at_unix"] = value_or_null(element, "expires_at_unix");
    return row;
}

Json outgoing_row(Json const& element)
{
    Json row = Json::object();
    row["request_id"] = text_or_empty(element, "request_id");
    row["name"] = text_or_empty(element, "name");
    row["source"] = text_or_empty(element, "source");
    row["invite_group_id"] = text_or_empty(element, "invite_group_id");
    row["received_at_unix"] = value_or_null(element, "received_at_unix");
    row["expires_at_unix"] = value_or_null(element, "expires_at_unix");
    row["expires_in_seconds"] = value_or_null(element, "expires_in_seconds");
    row["state"] = text_or_empty(element, "state");
    row["delivery_status"] = value_or_null(element, "delivery_status");
    row["historically_received"] = value_or_null(element, "historically_received");
    row["delivery_deadline_unix"] = value_or_null(element, "delivery_deadline_unix");
    row["approval_deadline_unix"] = value_or_null(element, "approval_deadline_unix");
    row["role"] = text_or_empty(element, "role");
    row["terminal_at_unix"] = value_or_null(element, "terminal_at_unix");
    row["category"] = text_or_empty(element, "category");
    row["hint"] = text_or_empty(element, "hint");
    row["effect_ref"] = pairing_contact_ref(element);
    return row;
}

Json list_at(Json const& payload, std::string_view key)
{
    auto const* list = member(payload, key);
    return list && list->is_array() ? *list : Json::array();
}

Json ok_with(char const* key, Json value)
{
    Json out = Json::object();
    out["ok"] = true;
    out[key] = std::move(value);
    return out;
}

Json failed_with(DaemonToolPayloadFailure const& failure)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = failure.to_json();
    return out;
}

DaemonToolPayloadFailure transport_failure(std::string text)
{
    auto failure = DaemonToolPayloadFailure::from(std::move(text));
    failure.provenance = DaemonToolPayloadProvenance::Transport;
    return failure;
}

}

Json pairing_contact_ref(Json const& row)
{
    auto const* state = member(row, "state");
    auto const* effect = member(row, "effect_ref");
    if (!state || *state != Json("approved") || !effect || !effect->is_object())
        return nullptr;
    auto const* kind = member(*effect, "kind");
    auto const* contact = member(*effect, "contact_id");
    if (!kind || *kind != Json("pairing_contact") || !contact || !is_contact_id(*contact))
        return nullptr;
    Json out = Json::object();
    out["kind"] = "pairing_contact";
    out["contact_id"] = *contact;
    return out;
}

Json normalize_pairing_request_rows(Json const& list)
{
    Json rows = Json::array();
    if (!list.is_array())
        return rows;
    for (auto const& element : list) {
        auto word = text_or_empty(element, "state");
        if (auto const* state = member(element, "state"); !state || !state->is_string())
            word = text_or_empty(element, "status");
        if (!is_waiting_word(word))
            continue;
        auto row = incoming_row(element);
        if (row["request_id"].get_ref<std::string const&>().empty())
            continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

Json normalize_outgoing_pairing_request_rows(Json const& list)
{
    Json rows = Json::array();
    if (!list.is_array())
        return rows;
    for (auto const& element : list) {
        auto row = outgoing_row(element);
        if (row["request_id"].get_ref<std::string const&>().empty())
            continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

Json pairing_requests_answer(std::string const& orvik_id, Json const& payload)
{
    Json answer = Json::object();
    answer["orvik_id"] = orvik_id;
    answer["requests"] = normalize_pairing_request_rows(list_at(payload, "incoming_requests"));
    answer["outgoing_requests"] = normalize_outgoing_pairing_request_rows(list_at(payload, "outgoing_requests"));
    answer["recent_outgoing_requests"]
        = normalize_outgoing_pairing_request_rows(list_at(payload, "recent_outgoing_requests"));
    answer["recent_incoming_requests"]
        = normalize_outgoing_pairing_request_rows(list_at(payload, "recent_incoming_requests"));
    return answer;
}

std::expected<Json, std::string> pairing_requests_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto payload = daemon_link::daemon_tool_call(record, "pairing_request_list", Json::object(), kListLimit);
    if (!payload)
        return std::unexpected(payload.error());
    return pairing_requests_answer(bot->orvik_id, *payload);
}

DaemonToolPayloadFailure owner_approve_refusal(std::uint16_t status, Json const& body)
{
    DaemonToolPayloadFailure failure;
    failure.kind = DaemonToolPayloadFailureKind::Rejected;
    failure.provenance = DaemonToolPayloadProvenance::Handler;
    Json const* error = member(body, "error");
    if (error)
        failure.data = *error;
    std::optional<std::string> code;
    std::optional<std::string> message;
    if (error) {
        if (auto const* value = member(*error, "code"); value && value->is_string())
            code = value->get<std::string>();
        if (auto const* value = member(*error, "message"); value && value->is_string())
            message = value->get<std::string>();
    }
    if (status == 404 && !code) {
        code = "owner_approval_unavailable";
        message = "Approving from this app isn't available for this ORvik.";
    } else if (status == 409 && code && *code != "pairing_request_expired" && *code != "pairing_request_not_waiting") {
        code = "pairing_request_refused";
    }
    auto text = message.value_or("This request could not be completed.");
    failure.legacy_message = text;
    failure.typed_message = text;
    failure.code = code;
    return failure;
}

std::expected<Json, DaemonToolPayloadFailure> owner_approve(RegistryRecord const& record, Json const& arguments)
{
    auto answer = daemon_link::request_text_with_status(record, "POST", "/api/v1/pairing/owner-approve",
                                                        common::dump_json(arguments), kDecisionLimit);
    if (!answer)
        return std::unexpected(transport_failure(answer.error()));
    auto const& [status, text] = *answer;
    // The body is read before the status: a refusal that is not JSON is a
    // broken answer, not the daemon's word.
    auto body = daemon_link::read_daemon_answer(text);
    if (!body)
        return std::unexpected(transport_failure(body.error()));
    if (status < 200 || status > 299)
        return std::unexpected(owner_approve_refusal(status, *body));
    auto const* data = member(*body, "data");
    auto const* approved = data ? member(*data, "approved") : nullptr;
    if (!approved || *approved != Json(true))
        return std::unexpected(DaemonToolPayloadFailure::from("owner-approve answered without an approval"));
    Json result = Json::object();
    result["status"] = "approved";
    result["final_decision"] = "approve";
    return result;
}

std::expected<Json, std::string> pairing_request_decide_blocking(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string const& request_id,
                                                                 std::string const& decision)
{
    auto id = std::string(daemon_link::trim_unicode(request_id));
    if (id.empty())
        return std::unexpected(std::string("Choose a request first."));
    if (decision != "approve" && decision != "decline")
        return std::unexpected(std::string("Choose approve or decline."));
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    Json arguments = Json::object();
    arguments["request_id"] = id;

    auto attempt = decision == "approve"
        ? owner_approve(record, arguments)
        : daemon_link::daemon_read_tool_call(record, "pairing_request_decline", arguments, kDecisionLimit);

    Json evidence = Json::object();
    evidence["orvik_id"] = bot->orvik_id;
    evidence["request_id"] = id;
    evidence["decision"] = decision;
    if (attempt) {
        Json payload = Json::object();
        for (auto key : { "status", "final_decision", "final_status" })
            payload[key] = text_or_empty(*attempt, key);
        evidence["attempt"] = ok_with("payload", std::move(payload));
    } else {
        evidence["attempt"] = failed_with(attempt.error());
    }
    evidence["readback"] = nullptr;
    evidence["contact"] = nullptr;
    // The limiter refused before any handler ran: nothing changed, so there
    // is nothing to read back.
    if (!attempt && attempt.error().provenance == DaemonToolPayloadProvenance::PreGate)
        return evidence;

    auto readback = daemon_link::daemon_read_tool_call(record, "pairing_request_get", arguments, kReadBackLimit);
    if (!readback) {
        evidence["readback"] = failed_with(readback.error());
        return evidence;
    }
    auto state = text_or_empty(*readback, "state");
    evidence["readback"] = ok_with("state", state);
    if (decision != "approve" || state != "approved")
        return evidence;
    auto const* effect = member(*readback, "effect_ref");
    auto contact_id = effect ? text_or_empty(*effect, "contact_id") : std::string();
    if (common::trim(contact_id).empty())
        return evidence;
    Json contact_arguments = Json::object();
    contact_arguments["contact_id"] = contact_id;
    auto contact = daemon_link::daemon_read_tool_call(record, "contact_get", contact_arguments, kReadBackLimit);
    evidence["contact"] = contact ? ok_with("pairing_state", text_or_empty(*contact, "pairing_state"))
                                  : failed_with(contact.error());
    return evidence;
}

}
