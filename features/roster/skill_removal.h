#pragma once
// Taking a skill away from an orvik: one exact catalog record, accepted
// only when the daemon's answer states exactly the change that was asked
// for, or an installed skill by name (the wider act, offered to the page
// but drawn by no screen).

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_records.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::roster {

inline constexpr char const* kChooseSkillToRemove = "Choose a skill to remove first.";
inline constexpr char const* kPickSkillToRemove = "Pick a skill to remove first.";
inline constexpr char const* kRemovalUnconfirmed =
    "That skill's removal could not be confirmed. Check your skills and try again.";
inline constexpr std::chrono::seconds kSkillRemovalLimit { 12 };

// The removal and its read-back, given the snapshot row's orvik id.
std::expected<common::Json, std::string> skill_catalog_remove_for_target(std::string const& orvik_id,
                                                                         std::string const& catalog_id,
                                                                         daemon_link::ProjectionBot const& bot);

std::expected<common::Json, std::string> desktop_skill_catalog_remove(daemon_link::ProjectionLive& live,
                                                                      std::string const& orvik_id,
                                                                      std::string const& catalog_id);
std::expected<common::Json, std::string> desktop_skill_uninstall(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string const& skill_name,
                                                                 std::optional<std::string> const& host);

}
