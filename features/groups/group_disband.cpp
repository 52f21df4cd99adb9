/*
 * Runs the two turns of disbanding a room. The preview asks the daemon to disband and hands the
 * page a pending id, a sentence and an expiry; the confirm sends that id back with the owner's
 * choice. No state is kept here between the turns, so the pending id returned by the page is what
 * links them. The functions ending in _with_ops take the tool call as a parameter, which separates
 * the checks from the daemon connection.
 */
#include "features/groups/group_disband.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_snapshot.h"
#include "runtime/runtime_start.h"

namespace quillmere::features::groups {

namespace {

using gateway::RuntimeFailureCategory;
using namespace std::chrono_literals;

RuntimeSurfaceError not_opened() { return RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, kDisbandNotOpened); }

// A whole number above 0 given as a JSON integer; fractions, texts, 0 and
// negative numbers are refused.
std::optional<std::uint64_t> positive_whole(Json const& object, char const* key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    auto const& value = object[key];
    // Tested first because the JSON library also counts unsigned values as integers, and one above
    // the signed range would not survive the int64 reading below. So 7 is taken here, 0 is refused
    // here, and 1.5 passes both tests and ends as nothing.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > 0 ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
    if (value.is_number_integer() && value.get<std::int64_t>() > 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

}

std::expected<GroupDisbandPending, RuntimeSurfaceError> group_disband_pending_from_first_turn(Json const& answer)
{
    // The leave reading checks the state, the id and the sentence alike.
    auto common_part = group_leave_pending_from_first_turn(answer);
    // The expiry is the one part the leave reading does not supply; without it the whole turn is
    // refused, even if the id and the sentence are good.
    auto expires = positive_whole(answer, "expires_at_unix");
    if (!common_part || !expires)
        return std::unexpected(not_opened());
    return GroupDisbandPending { std::move(common_part->pending_confirmation_id),
                                 std::move(common_part->consequences), *expires };
}

std::expected<GroupDisbandPending, RuntimeSurfaceError> group_disband_first_turn_with_ops(std::string const& group_id,
                                                                                          GroupToolOp const& call)
{
    auto answer = call("group_disband", Json { { "group_id", group_id } }, 12s);
    if (!answer)
        return std::unexpected(group_leave_relay_error(std::move(answer.error()), kDisbandNotOpened));
    return group_disband_pending_from_first_turn(*answer);
}

std::expected<Json, RuntimeSurfaceError> group_disband_confirm_with_ops(std::string_view pending_id,
                                                                        std::string_view choice,
                                                                        GroupToolOp const& call)
{
    auto id = daemon_link::trim_unicode(pending_id);
    auto chosen = daemon_link::trim_unicode(choice);
    // The page says "once", but the daemon is answered with "disband". Any other word leaves a
    // null pointer and is refused before a call is made.
    char const* word = chosen == "once" ? "disband" : chosen == "cancel" ? "cancel" : nullptr;
    if (!word || id.empty())
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, kDisbandUnknown));
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = std::string(id);
    arguments["user_response_text"] = word;
    auto answer = call("confirm", arguments, 15s);
    if (!answer)
        return std::unexpected(group_leave_relay_error(std::move(answer.error()), kDisbandUnknown));
    // Unless the flag reads as true, the answer counts as not cancelled.
    bool cancelled = common::bool_at(*answer, "cancelled") == true;
    Json out = Json::object();
    if (chosen == "once") {
        // All three signs must agree. An answer with status "disbanded" but no history_preserved
        // falls through to the unknown sentence, since the note returned here promises that the
        // history remains.
        if (!cancelled && common::string_at(*answer, "status") == "disbanded"
            && common::bool_at(*answer, "history_preserved") == true) {
            out["status"] = "disbanded";
            out["history_preserved"] = true;
            out["note"] = kDisbandedNote;
            return out;
        }
    } else if (cancelled || common::string_at(*answer, "state") == "cancelled") {
        // For a cancel either sign is enough, the flag or the state.
        out["status"] = "cancelled";
        return out;
    }
    // Reached when the answer does not match the choice, for example "once" answered with
    // cancelled true. The room may or may not have changed, so neither outcome is claimed.
    return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, kDisbandUnknown));
}

std::expected<Json, RuntimeSurfaceError> group_disband_preview(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id, std::string const& group_id)
{
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(runtime::runtime_record_error(row.error()));
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(group_id_refusal(checked.error()));
    // The checked id is sent, not the caller's raw text.
    auto pending = group_disband_first_turn_with_ops(*checked, acquiring_tool_op(*row));
    if (!pending)
        return std::unexpected(pending.error());
    Json out = Json::object();
    // Nothing is disbanded yet at this point; the page must pass the pending id to the confirm
    // turn together with a choice.
    out["status"] = "confirm_required";
    out["pending_confirmation_id"] = pending->pending_confirmation_id;
    out["consequences"] = pending->consequences;
    out["expires_at_unix"] = pending->expires_at_unix;
    return out;
}

std::expected<Json, RuntimeSurfaceError> group_disband_confirm(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id,
                                                               std::string const& pending_confirmation_id,
                                                               std::string const& choice)
{
    // The orvik is looked up afresh, as the preview's row was not kept. No group id is taken in
    // this turn: the pending id stands for the room.
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(runtime::runtime_record_error(row.error()));
    auto answer = group_disband_confirm_with_ops(pending_confirmation_id, choice, settling_tool_op(*row));
    if (answer)
        conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    return answer;
}

}
