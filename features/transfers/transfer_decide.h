#pragma once
// The owner's answer to one pending file offer. Accept runs the daemon's
// two-turn confirmation (`transfer_accept`, answered at once with `confirm`)
// and reads the saved transfer back with `transfer_status`; decline is one
// `transfer_decline`. The command judges nothing: whatever happens after its
// arguments are accepted, it answers the evidence (the last stage reached,
// that stage's call, the read-back) and the page settles it.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_snapshot.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kTransferDecisionLimit { 12000 };
inline constexpr std::chrono::milliseconds kTransferConfirmLimit { 20000 };
inline constexpr std::chrono::milliseconds kTransferStatusLimit { 8000 };

using ToolResult = std::expected<Json, gateway::DaemonToolPayloadFailure>;

// The confirm arguments the first turn allows ({pending_confirmation_id,
// user_response_text "yes", offer_id}), or nothing when it opened no
// confirmation the desktop can answer: a blank pending id, another state, or
// a request to resupply any argument but `offer_id`.
std::optional<Json> transfer_accept_confirm_args(Json const& first_turn, std::string const& offer_id);

// {cancelled, reason} for a cancelled confirmation, else {status, transfer_id}.
Json transfer_confirm_answer(Json const& payload);

// The evidence object, built field by field; it judges nothing.
Json transfer_decide_evidence(std::string const& orvik_id, std::string const& offer_id, std::string const& decision,
                              std::string const& stage, ToolResult const& call,
                              std::optional<ToolResult> const& readback);

// The calls of one decision on the orvik's daemon; always answers evidence.
Json transfer_decide_with(std::string const& orvik_id, std::string const& offer_id, std::string const& decision,
                          daemon_link::ProjectionBot const& bot);

// The blocking work of desktop_transfer_decide: argument checks, the orvik,
// then the decision.
std::expected<Json, std::string> transfer_decide_blocking(daemon_link::ProjectionLive& live,
                                                          std::string const& orvik_id, std::string const& offer_id,
                                                          std::string const& decision);

}
