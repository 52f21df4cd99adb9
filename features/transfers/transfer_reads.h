#pragma once
// The two file reads of one orvik: the history of one direct conversation
// (`transfer_list`) and the pending incoming offers (`transfer_offers`).
// Plain reads: nothing is written and no resting orvik is started.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <string>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kTransferReadLimit { 8000 };

// The blocking work of desktop_transfer_history.
std::expected<Json, gateway::DaemonToolPayloadFailure> transfer_history_blocking(daemon_link::ProjectionLive& live,
                                                                                 std::string const& orvik_id,
                                                                                 std::string const& contact_id);

// The blocking work of desktop_transfer_offers.
std::expected<Json, gateway::DaemonToolPayloadFailure> transfer_offers_blocking(daemon_link::ProjectionLive& live,
                                                                                std::string const& orvik_id);

}
