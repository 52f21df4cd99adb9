#pragma once
// Posting the owner's message into a room as one orvik, and reading how far
// the delivery of one sent message (a broadcast) has got.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::groups {

using common::Json;

inline constexpr char const* kTypeMessageFirst = "Type a message before sending.";
inline constexpr char const* kSendNotAccepted = "The group message was not accepted for delivery.";
inline constexpr char const* kChooseMessageToCheck = "Choose a group message to check.";
inline constexpr char const* kDeliveryNotReadable = "The group delivery status was not readable.";
inline constexpr std::chrono::milliseconds kSendLimit { 12000 };

// The tool arguments of `group_send`: the checked group id, the trimmed
// text, and each distinct non-blank mention target once, in first order.
std::expected<Json, std::string> group_send_args(std::string const& group_id, std::string const& body,
                                                 std::vector<std::string> const& mention_targets);
// The broadcast id of an accepted send, else the daemon's sentence or ours.
std::expected<std::string, std::string> group_send_broadcast_id(Json const& answer);
// The tool arguments of `group_broadcast_status`: a given broadcast id wins
// over the room, which names the room's latest broadcast.
std::expected<Json, std::string> group_broadcast_status_args(std::optional<std::string> const& broadcast_id,
                                                             std::optional<std::string> const& group_id);

// The blocking works of desktop_group_send and desktop_group_broadcast_status.
std::expected<Json, std::string> group_send(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                            std::string const& group_id, std::string const& body,
                                            std::vector<std::string> const& mention_targets);
std::expected<Json, std::string> group_broadcast_status(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                        std::optional<std::string> const& broadcast_id,
                                                        std::optional<std::string> const& group_id);

}
