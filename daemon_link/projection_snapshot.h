#pragma once
// The projection snapshot: every registered orvik as one roster row, the
// card proposals waiting for the owner, and the open workspaces, built
// afresh from the files of the orvik root, each orvik's data folder and one
// short duty question to each daemon. Every build sees the files as they are
// now: the registry, bindings and deploy-intent files are parsed again
// whenever their identity (device, inode, size, times) changed, and kept
// parsed while it stays the same. A command that acts on one orvik finds its
// row without a whole build (find_projection_row).
//
// The duty questions go out all at once on one thread while the files are
// read; each has its own short limit and none starts once the build's duty
// window has closed. So a row goes without its duty figure only when its
// own daemon is slow, and a build waits about as long as the slowest daemon
// it asked, not as long as all of them together.

#include "common/clock.h"
#include "daemon_link/binding_files.h"
#include "daemon_link/projection_cards.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

inline constexpr char const* kProjectionStateUnavailable = "projection state is unavailable";
inline constexpr std::chrono::milliseconds kDutyQuestionLimit { 250 };
inline constexpr std::chrono::milliseconds kDutyWindow { 750 };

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
std::optional<ProjectionBot> roster_row(RegistryRecord const& record, ShownCard const& card, RosterContext const& context);
std::vector<ProjectionBinding> bindings_for_bot(std::vector<BindingRecord> const& records, std::string const& orvik_id,
                                                std::uint64_t snapshot_ms);
// `cards[i]` is the card of `records[i]`, read once for the row and the queue.
std::vector<ProjectionClearance> clearance_queue(std::vector<RegistryRecord> const& records,
                                                 std::vector<std::shared_ptr<ShownCard const>> const& cards);
std::vector<ProjectionDeployIntent> active_deploy_intents(std::vector<DeployIntentRecord> const& records,
                                                          std::uint64_t snapshot_ms);

// Whether an orvik's saved workspace is gone from this computer. A folder
// found not missing is remembered while it stays the same (`clock` tells
// when the look was made).
bool orvik_workspace_missing(RegistryRecord const& record, std::filesystem::path const& root,
                             common::Clock const& clock = common::system_clock());

std::expected<ProjectionSnapshot, std::string> build_snapshot_at(std::filesystem::path const& root, ProjectionLive& live,
                                                                 common::Clock const& clock = common::system_clock(),
                                                                 DutyLimits const& limits = {});
std::expected<ProjectionSnapshot, std::string> build_snapshot(ProjectionLive& live);

// The row of the first registry record whose id is `id` exactly, built from
// the same files as a whole snapshot's row but only from this orvik's own,
// and asking only this orvik's daemon its duty question: every field is the
// whole build's. nullopt when no record has the id; a failure only when the
// open views cannot be read ("projection state is unavailable").
std::expected<std::optional<ProjectionBot>, std::string> find_projection_row_at(std::filesystem::path const& root,
                                                                                ProjectionLive& live,
                                                                                std::string_view id,
                                                                                common::Clock const& clock,
                                                                                DutyLimits const& limits = {});
std::expected<std::optional<ProjectionBot>, std::string> find_projection_row(ProjectionLive& live, std::string_view id);

// The command's orvik: "Choose an ORvik first." for a blank id, "ORvik {id}
// is not available on this device." for one no record has, else its row.
std::expected<ProjectionBot, std::string> projection_bot_for(ProjectionLive& live, std::string const& orvik_id);
RegistryRecord registry_record_for_projection_bot(ProjectionBot const& row);

}
