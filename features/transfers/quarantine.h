#pragma once
// Files the daemon's safety check kept aside on this computer. The list is a
// plain read (`quarantine_list`); a decision keeps an item (`quarantine_release`,
// answered at once with `confirm`) or deletes it (`quarantine_delete`), and is
// reported done only on the daemon's own word and a read-back that no longer
// shows the item held. Neither ever starts a resting orvik.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_snapshot.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kQuarantineListLimit { 8000 };
inline constexpr std::chrono::milliseconds kQuarantineDecisionLimit { 12000 };
inline constexpr std::chrono::milliseconds kQuarantineConfirmLimit { 20000 };

inline constexpr char kQuarantineKeepFailed[] = "That file couldn't be saved. It is still being kept aside.";
inline constexpr char kQuarantineDeleteFailed[] = "That file couldn't be deleted. It is still being kept aside.";

// The held items of a `quarantine_list` payload as rows of exactly
// {item_id, original_name, file_size, status}, in the daemon's order; an
// entry without a usable item id is dropped.
Json normalize_quarantine_item_rows(Json const& payload);

// {pending_confirmation_id, user_response_text "yes"} for a first turn that
// waits for the owner and asks for nothing to be sent again, else nothing.
std::optional<Json> quarantine_release_confirm_args(Json const& first_turn);

// Done when the answer's `status` is exactly `expected`; else `failure`.
std::expected<void, std::string> quarantine_outcome(Json const& answer, std::string const& expected,
                                                    std::string const& failure);

// The blocking work of desktop_quarantine_items: {orvik_id, items}.
std::expected<Json, std::string> quarantine_items_blocking(daemon_link::ProjectionLive& live,
                                                           std::string const& orvik_id);

// The blocking work of desktop_quarantine_decide: {status, orvik_id, item_id}.
std::expected<Json, std::string> quarantine_decide_blocking(daemon_link::ProjectionLive& live,
                                                            std::string const& orvik_id, std::string const& item_id,
                                                            std::string const& decision);

}
