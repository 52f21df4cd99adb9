#pragma once
// Starting one orvik's daemon on demand: probe its readiness, start the
// daemon executable with the serve invocation when nothing serves, wait up to
// 20 s for it to report ready. One process-wide ignition lock serialises
// every start, so concurrent callers for one orvik lead to one launch. Also
// the owner texts of a failed start and the lookup failure of any
// runtime-bound command.

#include "daemon_link/projection_snapshot.h"
#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"
#include "common/clock.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::runtime {

using gateway::RuntimeSurfaceError;

struct RuntimeReady {
    common::Json details; // the /healthz/details answer
    bool spawned { false };
};

// The limits of one start; tests shorten them, the application never does.
struct StartTimings {
    std::chrono::milliseconds ready_deadline { 20'000 };
    std::chrono::milliseconds poll_interval { 500 };
};

// Blocks for the whole start; call on blocking workers and background
// threads only. `since`: when the caller's request began.
std::expected<RuntimeReady, RuntimeSurfaceError> ensure_bot_runtime(
    daemon_link::RegistryRecord const& record, std::chrono::steady_clock::time_point since, bool decline_when_held,
    common::Clock const& clock = common::system_clock(), StartTimings const& timings = {});

std::expected<common::Json, RuntimeSurfaceError> daemon_workspace_readiness_with(
    daemon_link::RegistryRecord const& record, bool no_vacancy_probe, common::Clock const& clock = common::system_clock());

RuntimeSurfaceError runtime_child_exit_error(daemon_link::RegistryRecord const& record,
                                             std::optional<gateway::ProvisioningVerdict> const& verdict,
                                             std::filesystem::path const& orvik_root);
RuntimeSurfaceError workspace_missing_error(daemon_link::RegistryRecord const& record);
bool orvik_workspace_folder_missing(daemon_link::RegistryRecord const& record, std::filesystem::path const& orvik_root);
// One answer to "is this workspace gone" for the snapshot and the runtime alike.
using daemon_link::orvik_workspace_missing;
bool workspace_holds_data(std::filesystem::path const& folder);
// Strictly inside: a path equal to the root is not.
bool keepalive_path_within(std::filesystem::path const& root, std::filesystem::path const& path);
// A failed registry read or lookup as the owner sees it.
RuntimeSurfaceError runtime_record_error(std::string_view text);

}
