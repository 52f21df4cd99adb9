#pragma once
// The projection snapshot: every registered orvik as one roster row, the
// card proposals waiting for the owner, and the open workspaces, built
// afresh from the files of the orvik root, each orvik's data folder and one
// short duty question to each daemon. No cache: every caller pays for a
// whole build, and every build sees the files as they are now.
//
// The duty questions go out while the files are read, up to
// kDutyQuestionsInFlight at once, taken in registry order; each has its own
// short limit and none starts once the build's duty window has closed. So a
// row goes without its duty figure only when its own daemon is slow, not
// because daemons earlier in the registry were.

#include "common/clock.h"
#include "daemon_link/binding_files.h"
#include "daemon_link/projection_cards.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

inline constexpr char const* kProjectionStateUnavailable = "projection state is unavailable";
inline constexpr std::chrono::milliseconds kDutyQuestionLimit { 250 };
inline constexpr std::chrono::milliseconds kDutyWindow { 750 };
inline constexpr std::size_t kDutyQuestionsInFlight = 16;

// The time limits of a build's duty questions; tests change them, the
// application never does.
struct DutyLimits {
    std::chrono::milliseconds window { kDutyWindow };
    std::chrono::milliseconds question { kDutyQuestionLimit };
};

// What one roster row needs besides its registry record and role card.
struct RosterContext {
    std::vector<BindingRecord> const& bindings; // accepted records (current store only)
    std::uint64_t snapshot_ms;
    std::vector<ProjectionDeployIntent> const& intents; // active
    std::set<std::string> const& connected;
    std::optional<std::string> const& default_orvik;
    std::filesystem::path const& root;
};

// The row from the orvik's files; `standby_sessions` is left to the duty
// questions, which the build asks on the side.
std::optional<ProjectionBot> roster_row(RegistryRecord const& record, RoleCard const& card, RosterContext const& context);
std::vector<ProjectionBinding> bindings_for_bot(std::vector<BindingRecord> const& records, std::string const& orvik_id,
                                                std::uint64_t snapshot_ms);
// `cards[i]` is the card of `records[i]`, read once for the row and the queue.
std::vector<ProjectionClearance> clearance_queue(std::vector<RegistryRecord> const& records,
                                                 std::vector<RoleCard> const& cards);
std::vector<ProjectionDeployIntent> active_deploy_intents(std::vector<DeployIntentRecord> const& records,
                                                          std::uint64_t snapshot_ms);

// Whether an orvik's saved workspace is gone from this computer.
bool orvik_workspace_missing(RegistryRecord const& record, std::filesystem::path const& root);

std::expected<ProjectionSnapshot, std::string> build_snapshot_at(std::filesystem::path const& root, ProjectionLive& live,
                                                                 common::Clock const& clock = common::system_clock(),
                                                                 DutyLimits const& limits = {});
std::expected<ProjectionSnapshot, std::string> build_snapshot(ProjectionLive& live);

std::expected<ProjectionBot, std::string> projection_bot_for(ProjectionLive& live, std::string const& orvik_id);
RegistryRecord registry_record_for_projection_bot(ProjectionBot const& row);

}
