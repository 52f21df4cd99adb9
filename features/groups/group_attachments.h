/*
 * Declares the attachment commands in two layers, along with their failure texts and time limits.
 * The upper layer takes a ProjectionLive and an orvik id, finds the record and calls the lower
 * one. The lower layer takes a RegistryRecord or plain values, so building arguments and checking
 * answers can be used without a lookup. Results are JSON objects for the page, and an error is a
 * text, either one of the constants below or one passed on from a lookup, an id check or the
 * daemon call.
 */
#pragma once
// A file or a skill shared into a room is one fan-out, named by its fan-out
// id: sharing it, reading where its delivery stands, stopping it, and
// asking what this computer holds of it (the attachment resource). The
// desktop never opens the shared file itself; the path goes to the daemon
// exactly as the page gave it.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace quillmere::features::groups {

using common::Json;

// The "Choose ..." texts answer blank input and are given before any daemon call; the others
// report an answer that did not pass its checks.
inline constexpr char const* kChooseFileToShare = "Choose a file to share first.";
inline constexpr char const* kChooseSkillToShare = "Choose a reviewed skill to share first.";
inline constexpr char const* kFileNotShared = "That file wasn't shared. Choose another file or try again.";
inline constexpr char const* kSkillNotShared = "That skill wasn't shared. Choose a reviewed skill and try again.";
inline constexpr char const* kChooseShareToCheck = "Choose an attachment share to check.";
inline constexpr char const* kChooseShareToStop = "Choose an attachment share to stop.";
// Also given when the status answer is not an object or lacks its ids or a known kind, not only
// for a different room.
inline constexpr char const* kStatusOtherRoom = "The attachment delivery status did not match this group.";
inline constexpr char const* kFileShareUnreadable = "This file share's status could not be read just now.";
inline constexpr char const* kShareNotStopped =
    "That attachment share wasn't stopped. Check its delivery status and try again.";
inline constexpr char const* kChooseFileToCheck = "Choose a group file to check.";
inline constexpr char const* kResourceNotReadable = "The file response was not readable. Check the card again.";
inline constexpr char const* kResourceActionsUnreadable = "The group file response was not readable.";
inline constexpr char const* kResourceOtherCard = "The group file response did not match this card.";

// A file gets twice the time of a skill. These are upper bounds on one blocking call, so run the
// commands where waiting is acceptable.
inline constexpr std::chrono::milliseconds kShareFileLimit { 30000 };
inline constexpr std::chrono::milliseconds kShareSkillLimit { 15000 };
// Covers the cancel call alone; the status read that may follow it has its own limit.
inline constexpr std::chrono::milliseconds kCancelLimit { 12000 };

// The tool name and its arguments, or the failure text.
using ToolCall = std::pair<std::string, Json>;
// Refuses a bad group id or a blank path and makes no daemon call.
std::expected<ToolCall, std::string> group_share_file_args(std::string const& group_id, std::string const& file_path);
// At least one of catalog_id and skill_name must hold more than white space.
std::expected<ToolCall, std::string> group_share_skill_args(std::string const& group_id,
                                                            std::optional<std::string> const& catalog_id,
                                                            std::optional<std::string> const& skill_name);
// `kind` is "file" or "skill"; `group_id` as received.
std::expected<Json, std::string> normalize_group_attachment_accept(Json const& answer, std::string const& orvik_id,
                                                                   std::string const& group_id, std::string const& kind);

// Needs one id that is not blank; fanout_id takes precedence and group_id is then left out of the
// arguments.
std::expected<ToolCall, std::string> group_attachment_status_args(std::optional<std::string> const& fanout_id,
                                                                  std::optional<std::string> const& group_id,
                                                                  bool include_members);
// Tells file shares with an expiry field from every other status. Ask this before calling the
// projection, which refuses payloads without a valid expiry.
bool is_group_file_share_status(Json const& payload);
// Fails on a field that breaks its rules instead of returning half a status, so a caller can rely
// on the types in the result.
std::expected<Json, std::string> group_file_share_status_projection(Json const& payload, std::string const& orvik_id);
// The result has one of three shapes. `file_share` marks the full file status and `kept` the
// reduced one; anything else is the daemon's object with orvik_id added.
std::expected<Json, std::string> group_attachment_status_for_record(daemon_link::RegistryRecord const& record,
                                                                    std::string const& orvik_id,
                                                                    std::optional<std::string> const& fanout_id,
                                                                    std::optional<std::string> const& group_id,
                                                                    bool include_members);
// Success means the daemon said "cancelled" or a second read showed the file share ended. May make
// two daemon calls in a row.
std::expected<Json, std::string> group_attachment_cancel_for_record(daemon_link::RegistryRecord const& record,
                                                                    std::string const& orvik_id,
                                                                    std::string const& fanout_id);
// Both ids are required, and the answer must repeat them.
std::expected<Json, std::string> group_attachment_resource_for_record(daemon_link::RegistryRecord const& record,
                                                                      std::string const& group_id,
                                                                      std::string const& fanout_id);

// The blocking works of the five commands.
std::expected<Json, std::string> group_share_file(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                  std::string const& group_id, std::string const& file_path);
// The orvik is looked up first, so its error wins over one about the skill.
std::expected<Json, std::string> group_share_skill(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                   std::string const& group_id,
                                                   std::optional<std::string> const& catalog_id,
                                                   std::optional<std::string> const& skill_name);
// Either id may be missing, but not both. Each one that is given must match the answer, unless the
// daemon reports not_found.
std::expected<Json, std::string> group_attachment_status(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::optional<std::string> const& fanout_id,
                                                         std::optional<std::string> const& group_id,
                                                         bool include_members);
// Gives delivery counts for "cancelled", but only the status, ids and kind for "stopped" and
// "already_ended".
std::expected<Json, std::string> group_attachment_cancel(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::string const& fanout_id);
// Reads only; the `actions` it returns are names for the page, and none of them is carried out
// here.
std::expected<Json, std::string> group_attachment_resource(daemon_link::ProjectionLive& live,
                                                           std::string const& orvik_id, std::string const& group_id,
                                                           std::string const& fanout_id);

}
