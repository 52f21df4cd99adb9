#pragma once
// Leaving a room in two turns with the orvik's daemon: the first opens the
// daemon's confirmation and hands back its own sentence about what leaving
// does; the second answers that confirmation with "leave". The group
// owner's device still has to commit the change, so no answer here ever says
// the orvik has left. Also the rule that decides when a daemon sentence may
// reach the owner, shared by disbanding and the invitation decline.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_records.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::groups {

using common::Json;
using gateway::RuntimeSurfaceError;

// One tool call on the chosen orvik: tool name, arguments, time limit. The
// commands hand in the acquiring call (a first turn) or the one that never
// starts a resting orvik (a confirm turn); tests hand in their own.
using GroupToolOp = std::function<std::expected<Json, RuntimeSurfaceError>(std::string_view tool, Json const& arguments,
                                                                         std::chrono::milliseconds limit)>;

inline constexpr char const* kLeaveCheckFailed
    = "Quillmere couldn't check what leaving this group would do — please try again.";
inline constexpr char const* kLeaveNotSent = "The request to leave couldn't be sent — please try again.";
inline constexpr char const* kLeaveNoLongerOpen
    = "Nothing was sent — that confirmation is no longer open. Press Leave again to start over.";
inline constexpr char const* kLeaveDefaultNote
    = "The group owner's device is updating the member list. No approval is needed.";

// The trimmed sentence when it may be shown: 1 to 240 characters and no run
// of 12 or more hexadecimal digits (hyphens inside a run neither count nor
// break it), so ids, keys and time stamps never reach the owner.
std::optional<std::string> group_leave_relayable_sentence(std::string_view text);

// A failed turn's error, kept whole when its message may be relayed; else
// the same error with `fixed` as its message.
RuntimeSurfaceError group_leave_relay_error(RuntimeSurfaceError error, std::string_view fixed);

struct GroupLeavePending {
    std::string pending_confirmation_id; // trimmed, never empty
    std::string consequences; // the daemon's sentence, trimmed
};

std::expected<GroupLeavePending, RuntimeSurfaceError> group_leave_pending_from_first_turn(Json const& answer);
std::expected<GroupLeavePending, RuntimeSurfaceError> group_leave_first_turn_with_ops(std::string const& group_id,
                                                                                      GroupToolOp const& call);
// The confirm answer as the daemon gave it, or why nothing was sent.
std::expected<Json, RuntimeSurfaceError> group_leave_confirm_with_ops(std::string_view pending_id,
                                                                      GroupToolOp const& call);

// The note of an accepted leave state, or nothing when the answer holds none.
std::optional<std::string> group_leave_request_note(Json const& answer);
// note, leave_state, terminal, expires_at, owner_display_name,
// owner_device_sync_state; nothing exactly when the note is nothing.
std::optional<Json> group_leave_submitted_payload(Json const& answer);

// The blocking works of desktop_group_leave_preview and
// desktop_group_leave_request.
std::expected<Json, RuntimeSurfaceError> group_leave_preview(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& group_id);
std::expected<Json, RuntimeSurfaceError> group_leave_request(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& group_id,
                                                             std::string const& pending_confirmation_id);

// Both turns at once, for an invitation decline: the note of an accepted
// leave, a call's own failure text, or `failure` when the daemon did not
// reach an accepted leave. Never starts a resting orvik.
std::expected<std::string, std::string> group_leave_request_blocking(daemon_link::ProjectionBot const& row,
                                                                     std::string const& group_id,
                                                                     std::string const& failure);

// The tool calls of the two turns on one orvik's row.
GroupToolOp acquiring_tool_op(daemon_link::ProjectionBot const& row);
GroupToolOp settling_tool_op(daemon_link::ProjectionBot const& row);

// A refused group id as the error of an orvik action.
RuntimeSurfaceError group_id_refusal(std::string message);

}
