#pragma once
// Opening a new room as one orvik and inviting one of its contacts into a
// room. A creation counts only when the daemon's answer proves the room
// exists; an invitation's answer is passed on key by key, unjudged.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::groups {

using common::Json;

inline constexpr char const* kNameTheGroupFirst = "Give the group a name first.";
inline constexpr char const* kGroupNotCreated = "The group was not created — try again.";
inline constexpr char const* kPickAContactFirst = "Pick a contact to invite first.";
inline constexpr std::chrono::milliseconds kCreateLimit { 10000 };
inline constexpr std::chrono::milliseconds kInviteLimit { 12000 };

// The tool arguments of `group_create`: the trimmed name, and the trimmed
// description only when one is given and not blank.
std::expected<Json, std::string> group_create_args(std::string const& name,
                                                   std::optional<std::string> const& description);
// The new room's id, exactly as the daemon gave it, when the answer says
// "created" with a non-empty id; else the not-created sentence.
std::expected<std::string, std::string> group_created_id(Json const& answer);
// The invitation answer: our three values, the daemon's seven copied with
// whatever type they have (null when absent), then the whole answer.
Json group_invite_answer(std::string const& orvik_id, std::string const& group_id, std::string const& contact_id,
                         Json const& result);

// The blocking works of desktop_group_create and desktop_group_invite.
std::expected<Json, std::string> group_create(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                              std::string const& name, std::optional<std::string> const& description);
std::expected<Json, std::string> group_invite(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                              std::string const& group_id, std::string const& contact_id);

}
