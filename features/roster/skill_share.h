#pragma once
// Handing one reviewed catalog skill of an orvik to one of its contacts.
// The desktop names only the skill, the recipient and the act; the
// operation id makes a lost answer harmless, since the daemon answers a
// repeated id as the same share.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::roster {

inline constexpr char const* kPickSkillToShare = "Pick a skill to share first.";
inline constexpr char const* kPickContactToShare = "Pick a contact to share with first.";
inline constexpr std::chrono::seconds kSkillShareLimit { 15 };

// Counts the fallback operation ids of this process; never reset or stored.
extern std::atomic<std::uint64_t> COUNTER;

// "desk-share-<unix ms>-<count>"; advances COUNTER by one.
std::string desktop_skill_share_operation_id();

// {orvik_id, contact_id, operation_id (the daemon's echo, or null), result}.
std::expected<common::Json, std::string> desktop_skill_share(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id,
                                                             std::string const& catalog_id,
                                                             std::string const& contact_id,
                                                             std::optional<std::string> const& operation_id);

}
