#pragma once
// A bundle's current lease and journal, each verified against the files the
// lease names, and the hand-off of the desktop mutation lease.

#include "uninstall_protocol/journal.h"
#include "uninstall_protocol/lease.h"
#include "common/clock.h"

#include <chrono>
#include <optional>

namespace quillmere::uninstall_protocol {

inline constexpr std::string_view kReadWhileUpdatingError
    = "Quillmere couldn't read the removal while it was being updated. Try again.";

// nullopt when lease.v3.json does not exist (the log was finalised).
Result<std::optional<Lease>> load_lease(ReportPaths const& paths);
// load_lease within a deadline of the monotonic clock. A read that failed
// (typically one that overlapped a writer's append) is tried again every
// 10 ms until the deadline; a result obtained after it is discarded.
Result<std::optional<Lease>> load_lease_before(ReportPaths const& paths,
                                               std::chrono::steady_clock::time_point deadline,
                                               common::Clock const& clock = common::system_clock());
Result<Journal> load_journal(ReportPaths const& paths);

// The desktop mutation lease in the runtime root names this removal.
Result<void> validate_legacy_desktop_admission(fs::path const& runtime_root, Lease const& lease);
// Removes the desktop mutation lease under its update lock when it names
// this removal; succeeds at once when there is none.
Result<void> release_legacy_desktop_lease(fs::path const& runtime_root, Lease const& lease);

inline constexpr std::string_view kDesktopLeaseName = "active-mutation-lease.json";
inline constexpr std::string_view kDesktopLeaseLockName = ".active-mutation-lease.update-lock";

}
