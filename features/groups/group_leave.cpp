/*
 * Runs the leave as two daemon calls, group_leave and then confirm, linked by the pending
 * confirmation id the first one returns. The preview and request commands each do one turn: they
 * resolve the row and group id afresh, pick a tool op and pass it to the matching _with_ops
 * function, so no state is kept here between the turns. The blocking variant does both turns
 * itself and reports plain text in place of surface errors. Both routes judge the confirm answer
 * with the same note function, and daemon sentences pass a length and hex-run filter before they
 * are used as a preview or note.
 */
#include "features/groups/group_leave.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "runtime/runtime_start.h"
#include "runtime/tool_call_acquisition.h"

namespace quillmere::features::groups {

namespace {

using gateway::RuntimeFailureCategory;
using namespace std::chrono_literals;

// Counted in UTF-8 characters and not bytes: 240 two-byte letters take 480 bytes and still pass.
constexpr std::size_t kMostCharacters = 240;
// The run length that is already refused, so the longest run that passes is 11 digits.
constexpr int kLongestHexRun = 12;

bool hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A text member trimmed; nothing when absent, not a text or blank.
std::optional<std::string> trimmed_text(Json const& object, char const* key)
{
    auto text = common::string_at(object, key);
    if (!text)
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Keeps the member's own type, and an absent member becomes an explicit null, so the payload has
// the same keys whatever the daemon left out.
Json copied_or_null(Json const& object, char const* key)
{
    return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
}

}

// Walks the bytes once, counting characters and the current hex run together. "550e8400-e29b" is
// refused: eight digits, a hyphen that leaves the run at 8, then four more make 12. "550e8400
// e29b" passes, because the space starts the run again.
std::optional<std::string> group_leave_relayable_sentence(std::string_view text)
{
    auto trimmed = daemon_link::trim_unicode(text);
    if (trimmed.empty())
        return std::nullopt;
    std::size_t characters = 0;
    int run = 0;
    for (unsigned char byte : trimmed) {
        if ((byte & 0xC0) == 0x80)
            continue; // inside a character already counted
        // Counts before comparing, so the 240th character passes and the 241st refuses the whole
        // sentence; nothing is ever cut short.
        if (++characters > kMostCharacters)
            return std::nullopt;
        if (hex_digit(byte)) {
            if (++run >= kLongestHexRun)
                return std::nullopt;
        } else if (byte != '-') {
            // Any other character ends the run, including the first byte of a non-ASCII one; the
            // letters a to f inside ordinary words do count.
            run = 0;
        }
    }
    return std::string(trimmed);
}

// Only the message can change; the category and the attempt count of the failed call stay as they
// were, so callers can still act on them.
RuntimeSurfaceError group_leave_relay_error(RuntimeSurfaceError error, std::string_view fixed)
{
    if (!group_leave_relayable_sentence(error.message))
        error.message = std::string(fixed);
    return error;
}

RuntimeSurfaceError group_id_refusal(std::string message)
{
    // Refused before anything was asked of the daemon: no attempt to count.
    auto error = RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, std::move(message));
    error.request_attempts = 0;
    return error;
}

// All three parts must hold: the awaiting state, an id that is not blank and a sentence that may
// be shown. A valid id with a 300-character preview is still refused, since the owner would
// otherwise be asked to confirm without reading the consequences.
std::expected<GroupLeavePending, RuntimeSurfaceError> group_leave_pending_from_first_turn(Json const& answer)
{
    auto id = trimmed_text(answer, "pending_confirmation_id");
    auto sentence = common::string_at(answer, "action_preview_en");
    auto relayable = sentence ? group_leave_relayable_sentence(*sentence) : std::nullopt;
    if (common::string_at(answer, "state") != "awaiting_user_confirmation" || !id || !relayable)
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, kLeaveCheckFailed));
    return GroupLeavePending { std::move(*id), std::move(*relayable) };
}

std::expected<GroupLeavePending, RuntimeSurfaceError> group_leave_first_turn_with_ops(std::string const& group_id,
                                                                                      GroupToolOp const& call)
{
    auto answer = call("group_leave", Json { { "group_id", group_id } }, 12s);
    if (!answer)
        return std::unexpected(group_leave_relay_error(std::move(answer.error()), kLeaveCheckFailed));
    return group_leave_pending_from_first_turn(*answer);
}

// A blank id is refused before the call is made. The answer is returned without judging its leave
// state; group_leave_submitted_payload does that next.
std::expected<Json, RuntimeSurfaceError> group_leave_confirm_with_ops(std::string_view pending_id,
                                                                      GroupToolOp const& call)
{
    auto id = daemon_link::trim_unicode(pending_id);
    if (id.empty())
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, kLeaveNoLongerOpen));
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = std::string(id);
    arguments["user_response_text"] = "leave";
    auto answer = call("confirm", arguments, 12s);
    if (!answer)
        return std::unexpected(group_leave_relay_error(std::move(answer.error()), kLeaveNotSent));
    // The call itself can succeed on a confirmation that was cancelled, so this is tested apart
    // from a failed call. An absent flag does not equal true and passes.
    if (common::bool_at(*answer, "cancelled") == true)
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, kLeaveNoLongerOpen));
    return std::move(*answer);
}

// A text leave_state decides alone, and status is read only without one: leave_state "refused"
// beside status "awaiting_owner" gives nothing, while that status by itself is accepted.
std::optional<std::string> group_leave_request_note(Json const& answer)
{
    if (auto state = common::string_at(answer, "leave_state")) {
        if (*state != "committed" && *state != "owner_received")
            return std::nullopt;
    } else if (common::string_at(answer, "status") != "awaiting_owner") {
        return std::nullopt;
    }
    // A missing or unrelayable note does not undo an accepted leave; the default note takes its
    // place.
    if (auto note = common::string_at(answer, "note"))
        if (auto relayable = group_leave_relayable_sentence(*note))
            return relayable;
    return std::string(kLeaveDefaultNote);
}

std::optional<Json> group_leave_submitted_payload(Json const& answer)
{
    auto note = group_leave_request_note(answer);
    if (!note)
        return std::nullopt;
    Json out = Json::object();
    out["note"] = *note;
    out["leave_state"] = copied_or_null(answer, "leave_state");
    // Absent means false here, not null, so readers always find a boolean.
    out["terminal"] = common::bool_at(answer, "terminal").value_or(false);
    for (auto key : { "expires_at", "owner_display_name", "owner_device_sync_state" })
        out[key] = copied_or_null(answer, key);
    return out;
}

GroupToolOp acquiring_tool_op(daemon_link::ProjectionBot const& row)
{
    // The row is captured by value, so the returned op stays usable after the caller's row is
    // gone.
    return [row](std::string_view tool, Json const& arguments, std::chrono::milliseconds limit) {
        return runtime::daemon_tool_call_by_endpoint_with_runtime_acquisition(row, tool, arguments, limit);
    };
}

GroupToolOp settling_tool_op(daemon_link::ProjectionBot const& row)
{
    return [row](std::string_view tool, Json const& arguments, std::chrono::milliseconds limit) {
        return runtime::daemon_tool_call_by_endpoint_without_runtime_acquisition(row, tool, arguments, limit);
    };
}

namespace {

struct LeaveTarget {
    daemon_link::ProjectionBot row;
    std::string group_id;
};

// The orvik is resolved before the group id is checked, so when both are bad the orvik's error is
// the one reported.
std::expected<LeaveTarget, RuntimeSurfaceError> leave_target(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& group_id)
{
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(runtime::runtime_record_error(row.error()));
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(group_id_refusal(checked.error()));
    return LeaveTarget { std::move(*row), std::move(*checked) };
}

}

std::expected<Json, RuntimeSurfaceError> group_leave_preview(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& group_id)
{
    auto target = leave_target(live, orvik_id, group_id);
    if (!target)
        return std::unexpected(target.error());
    // This first turn uses the acquiring op; nothing has been confirmed when it returns, and the
    // id in the payload must come back through group_leave_request.
    auto pending = group_leave_first_turn_with_ops(target->group_id, acquiring_tool_op(target->row));
    if (!pending)
        return std::unexpected(pending.error());
    Json out = Json::object();
    out["status"] = "confirm_required";
    out["orvik_id"] = target->row.orvik_id;
    out["group_id"] = target->group_id;
    out["pending_confirmation_id"] = pending->pending_confirmation_id;
    out["consequences"] = pending->consequences;
    return out;
}

std::expected<Json, RuntimeSurfaceError> group_leave_request(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& group_id,
                                                             std::string const& pending_confirmation_id)
{
    auto target = leave_target(live, orvik_id, group_id);
    if (!target)
        return std::unexpected(target.error());
    // The id arrives from the caller, and the settling op carries it without runtime acquisition.
    auto answer = group_leave_confirm_with_ops(pending_confirmation_id, settling_tool_op(target->row));
    if (!answer)
        return std::unexpected(answer.error());
    auto payload = group_leave_submitted_payload(*answer);
    if (!payload)
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, kLeaveNotSent));
    conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    Json out = Json::object();
    out["status"] = "leave_requested";
    out["orvik_id"] = target->row.orvik_id;
    out["group_id"] = target->group_id;
    // The payload's keys do not overlap the three set above, so this merge overwrites nothing.
    for (auto const& [key, value] : payload->items())
        out[key] = value;
    return out;
}

// Unlike the command pair, it shows no preview, so a first answer without a relayable sentence is
// still confirmed. Each call has its own 12 s limit, which lets the two together wait up to about
// 24 s.
std::expected<std::string, std::string> group_leave_request_blocking(daemon_link::ProjectionBot const& row,
                                                                     std::string const& group_id,
                                                                     std::string const& failure)
{
    auto record = daemon_link::registry_record_for_projection_bot(row);
    auto first = daemon_link::daemon_tool_call(record, "group_leave", Json { { "group_id", group_id } }, 12s);
    if (!first)
        return std::unexpected(first.error());
    auto pending = common::string_at(*first, "pending_confirmation_id");
    if (common::string_at(*first, "state") != "awaiting_user_confirmation" || !pending)
        return std::unexpected(failure);
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = *pending; // exactly as the daemon gave it
    arguments["user_response_text"] = "leave";
    auto answer = daemon_link::daemon_tool_call(record, "confirm", arguments, 12s);
    if (!answer)
        return std::unexpected(answer.error());
    // A confirmation the daemon closed unanswered declined nothing, whatever
    // leave state it still carries.
    if (common::bool_at(*answer, "cancelled") == true)
        return std::unexpected(failure);
    // The same test of acceptance as the request command, but a refusal becomes the caller's own
    // `failure` text.
    auto note = group_leave_request_note(*answer);
    if (!note)
        return std::unexpected(failure);
    return std::move(*note);
}

}
