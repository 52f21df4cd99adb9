#pragma once
// Removal folders left by an older desktop's detached helpers (a monitor and
// an executor). Nothing in such a folder is believed before its layout, its
// files' kind, owner and privacy, its metadata and the live helpers it names
// are checked. While a helper of the removal may still run, the removal is
// reported as continuing and keeps device changes held. Once neither helper
// runs (and, when the executor never published itself, once its deadline
// has passed) the removal is over: its completion is published first writer
// wins as "result.json", the desktop mutation lease that names it is
// released, and the report is final, so such a folder never holds device
// changes for good.

#include "removal/legacy_records.h"
#include "gateway/removal_services.h"
#include "common/json.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::removal {

struct DetachedUninstallPaths {
    std::filesystem::path dir;
    std::filesystem::path result;
    std::filesystem::path executor_result;
    std::filesystem::path agentd_result;
    std::filesystem::path exit_required;
    std::filesystem::path executor_log;
    std::filesystem::path metadata;
    std::filesystem::path monitor_script;
    std::filesystem::path executor_script;
    std::filesystem::path start_approved;
    std::filesystem::path monitor_identity;
    std::filesystem::path executor_identity;
    std::filesystem::path cancel_request;
};

std::expected<DetachedUninstallPaths, std::string>
detached_uninstall_paths_from_result(std::filesystem::path const& result_path);
std::expected<void, std::string> validate_detached_uninstall_report_paths(DetachedUninstallPaths const& paths);
std::expected<void, std::string> validate_detached_metadata(gateway::DetachedUninstallMetadata const& metadata);
bool detached_process_identity_binding_matches(gateway::DetachedProcessIdentity const& identity,
                                               gateway::DetachedUninstallMetadata const& metadata,
                                               std::string_view role);

// A helper's state. A pid now held by another program is told apart from an
// identity file that names another removal: both read "mismatched", and an
// executor in either keeps a removal with no stored result continuing; only
// the first counts as ended when the removal is tested for quiescence.
enum class HelperState { Absent, Running, Gone, Reused, Unbound };
std::expected<HelperState, std::string> read_detached_process_state(std::filesystem::path const& identity_path,
                                                                   gateway::DetachedUninstallMetadata const& metadata,
                                                                   std::string_view role);

// The metadata of a folder that passes every check.
std::expected<gateway::DetachedUninstallMetadata, std::string>
checked_detached_metadata(DetachedUninstallPaths const& paths);

// The report of a legacy removal: continuing while a helper may run or the
// executor's identity does not match, final once it is over (see above).
// `now_ms` is the clock's reading.
std::expected<common::Json, std::string> legacy_uninstall_report(std::filesystem::path const& report_path);
std::expected<common::Json, std::string> legacy_uninstall_report_at(std::filesystem::path const& report_path,
                                                                    std::uint64_t now_ms);

bool detached_cancellation_available(DetachedUninstallPaths const& paths,
                                     gateway::DetachedUninstallMetadata const& metadata);

// A legacy folder that proves to be a real removal: its creation time and
// generation; nullopt otherwise.
struct LegacyCandidate {
    std::uint64_t created_at_unix_ms { 0 };
    std::string generation;
};
std::optional<LegacyCandidate> legacy_candidate(std::filesystem::path const& report_path);

// Records the owner's request to cancel a legacy removal and moves the
// desktop lease to its cancel stage, then refuses: an older helper cannot be
// stopped safely.
std::expected<common::Json, std::string> cancel_legacy_generation(std::filesystem::path const& report_path,
                                                                  std::string const& expected_generation,
                                                                  std::string const& expected_owner_token,
                                                                  std::string const& expected_plan_digest);

inline constexpr char const* kLegacyCancelRefused =
    "This removal was started by an older helper and can't be cancelled safely. Repair or update Quillmere before "
    "trying again.";
inline constexpr char const* kNotSameChange =
    "Removal is no longer the same device change. Quillmere did not cancel anything.";
inline constexpr char const* kCancelUnverified = "Quillmere couldn't verify which removal to cancel. Please try again.";
// A cancellation request already stored names another removal, or no time:
// asking again cannot help, so the sentence asks for nothing.
inline constexpr char const* kStoredCancelForeign = "Quillmere couldn't verify which removal to cancel.";

}
