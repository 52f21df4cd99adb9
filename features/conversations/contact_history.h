#pragma once
// One contact conversation of one orvik: its messages, the contact's
// connection events, the skills shared and the file offers waiting, with
// the one exact message the page asks for and the sending-allowance view
// of outgoing messages that ended failed. A plain read: nothing is written
// and no resting orvik is started.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <string>

namespace quillmere::features::conversations {

using common::Json;

inline constexpr std::chrono::milliseconds kHistoryToolLimit { 8000 };
// Failed outgoing messages whose allowance is read, nearest the end first.
inline constexpr std::size_t kSendQuotaReadsPerHistory = 20;

// The blocking work of desktop_contact_history. `message_id` blank means
// no exact message. The answer ({orvik_id, contact_id, messages,
// connection_events, skill_activities, file_offer_activities}) is written
// once as text (common::JsonTextWriter), each message as it is built.
std::expected<Json, gateway::DaemonToolPayloadFailure> contact_history_blocking(daemon_link::ProjectionLive& live,
                                                                                std::string const& orvik_id,
                                                                                std::string const& contact_id,
                                                                                std::string const& message_id);

}
