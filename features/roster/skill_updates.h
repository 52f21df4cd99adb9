#pragma once
// New versions of followed skills, as the orvik's daemon holds them: the
// list with the daemon's verdict on each, and the owner's install-or-skip
// of a held one. Both go to the daemon's owner routes, so they work without
// any agent session. Every verdict is the daemon's; the desktop carries it.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::roster {

inline constexpr char const* kPickUpdateFirst = "Pick an update to decide on first.";
inline constexpr char const* kChooseInstallOrSkip = "Choose whether to install this update.";
inline constexpr std::chrono::seconds kSkillUpdatesLimit { 10 };
inline constexpr std::chrono::seconds kSkillUpdateDecideLimit { 30 };
inline constexpr std::int64_t kSkillUpdatesMaxLimit = 500;

// {status?, limit?}: only "all" or "held" (after trimming) is sent, and a
// limit above 0, at most 500.
common::Json skill_updates_body(std::optional<std::string> const& status, std::optional<std::int64_t> limit);

// {update_id, decision}, or the sentence of the first bad argument; the id
// is judged before the decision.
std::expected<common::Json, std::string> skill_update_decide_body(std::string const& update_id,
                                                                  std::string const& decision);

// One update row, seventeen keys in a fixed order.
common::Json skill_update_row(common::Json const& element);
common::Json normalize_skill_update_rows(common::Json const& list);

// desktop_skill_updates: {orvik_id, count, held_count, updates}.
std::expected<common::Json, std::string> desktop_skill_updates(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id,
                                                               std::optional<std::string> const& status,
                                                               std::optional<std::int64_t> limit);
// desktop_skill_update_decide: {orvik_id, update_id, result}.
std::expected<common::Json, std::string> desktop_skill_update_decide(daemon_link::ProjectionLive& live,
                                                                     std::string const& orvik_id,
                                                                     std::string const& update_id,
                                                                     std::string const& decision);

}
