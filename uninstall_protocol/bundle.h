#pragma once
// A removal bundle as a whole: its preparation, the check that it is whole,
// the request read back and bound to it, and its update lock.

#include "uninstall_protocol/lease.h"
#include "uninstall_protocol/private_files.h"

namespace quillmere::uninstall_protocol {

struct PreparedBundle {
    ReportPaths paths;
    std::string directory_identity;
    std::string lease_identity;
    std::string update_lock_identity;
    std::string worker_lock_identity;
};

// Creates the bundle folder of a new generation (0700) with its two lock
// files and the empty, reserved lease file.
Result<PreparedBundle> prepare_report_directory(fs::path const& runtime_root, std::string_view generation);
Result<void> validate_paths(ReportPaths const& paths);

// The bundle's request, re-checked and bound to the bundle's files and to
// the current lease line.
Result<Request> load_request(ReportPaths const& paths);

// Proof that this process holds the bundle's update lock; dropping it
// unlocks and closes.
class UpdateGuard {
public:
    UpdateGuard(UpdateGuard&&) noexcept = default;
    UpdateGuard& operator=(UpdateGuard&&) noexcept = default;
    ~UpdateGuard();

private:
    friend Result<UpdateGuard> update_guard(ReportPaths const& paths);
    explicit UpdateGuard(FileDescriptor handle) : m_handle(std::move(handle)) {}
    FileDescriptor m_handle;
};

// Waits without a limit for the exclusive lock on .contract-v3.update-lock
// and proves it is the lock file the request names.
Result<UpdateGuard> update_guard(ReportPaths const& paths);

}
