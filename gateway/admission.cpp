/*
 * Decides whether a device change may start, from the lease on disk and the state of the removal
 * it names. Acquiring looks at the lease twice: first without the shared lock, when a report may
 * be read or a stale lease cleared, and again under the lock, when a lease still present simply
 * refuses. What cannot be established ends in a refusal, and the guard returned on success keeps
 * the shared lock until it is destroyed.
 */
#include "gateway/admission.h"
#include "gateway/lock_context.h"
#include "common/text.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

namespace quillmere::gateway {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> uncertain() { return std::unexpected(mutation_admission_uncertain()); }

// Only the JSON boolean false lets device changes start.
std::expected<void, std::string> decide_by_report(common::Json const& report)
{
    // The type is checked before the value is read, so the string "false", a missing key or a
    // report that is no object all fall through to the refusal.
    if (report.is_object()) {
        auto found = report.find("mutation_admission_locked");
        if (found != report.end() && found->is_boolean() && !found->get<bool>())
            return {};
    }
    return std::unexpected(kRemovalStillRunning);
}

}

MutationAdmissionGuard::~MutationAdmissionGuard()
{
    // A flock belongs to the open file, not to one descriptor, so the explicit unlock frees it
    // even if a forked child still holds a copy. A guard without a descriptor has nothing to
    // unlock.
    if (m_file.fd.valid())
        ::flock(m_file.fd.get(), LOCK_UN);
}

std::expected<void, std::string> ensure_mutation_admission_available_at_root(fs::path const& root)
{
    ThreadLockScope checking(ThreadLockRole::Checking);
    auto inspected = inspect_active_mutation_lease(root);
    if (!inspected)
        return std::unexpected(inspected.error());
    // The outer value tells whether the look succeeded, the inner one whether there is a lease;
    // none means nothing stands in the way.
    if (!*inspected)
        return {};
    auto const& lease = **inspected;
    auto bundle = lease.report_path.parent_path();
    // A bare "result.json" has an empty parent path, which would make the metadata lookup below
    // relative to the working directory.
    if (bundle.empty() || !common::is_valid_utf8(lease.report_path.string()))
        return uncertain();

    auto services = removal_services();
    auto controlled = controlled_report_paths(lease.report_path);
    if (!controlled)
        return std::unexpected(controlled.error());
    // A controlled removal whose lease log was never begun skips this branch and the metadata one,
    // and is settled further down like a lease with no removal behind it.
    if (*controlled && !lease_log_never_begun(**controlled)) {
        auto paths = ReportPaths::from_result(lease.report_path);
        if (!paths)
            return uncertain();
        auto report = services.controlled_uninstall_report(*paths);
        if (!report)
            return uncertain();
        return decide_by_report(*report);
    }

    if (!*controlled) {
        auto metadata = path_exists_no_follow(bundle / "metadata.json");
        if (!metadata)
            return std::unexpected(metadata.error());
        if (*metadata) {
            auto report = services.uninstall_report(lease.report_path);
            if (!report)
                return uncertain();
            return decide_by_report(*report);
        }
    }

    auto settled = settle_unstarted_removal_lease(root, lease);
    if (!settled)
        return std::unexpected(settled.error());
    switch (*settled) {
    case UnstartedRemovalLease::WriterAlive:
        return std::unexpected(kRemovalBeingPrepared);
    case UnstartedRemovalLease::Released:
        return {};
    case UnstartedRemovalLease::Undecided:
        break;
    }
    return uncertain();
}

std::expected<UnstartedRemovalLease, std::string> settle_unstarted_removal_lease(fs::path const& root,
                                                                                 MutationLeaseBinding const& lease)
{
    // A pid alone proves nothing, since the system reuses it: the writer counts as alive only if
    // the process now at that pid also has the recorded start identity. An empty inner value falls
    // through as gone.
    auto writer = detached_process_start_identity(lease.desktop_pid);
    if (!writer)
        return std::unexpected(writer.error());
    if (*writer && **writer == lease.desktop_start_identity)
        return UnstartedRemovalLease::WriterAlive;
    // The writer is gone, and its folder holds neither a request a worker
    // could run from (none, or one whose lease log was never begun) nor an
    // older desktop's metadata (or there is no folder at all): at these
    // stages nothing was started that could still run, so the lease only
    // blocks device changes for good unless it goes now. A launch killed
    // while it copied its worker, or made its bundle, leaves exactly this.
    bool early = lease.stage == MutationLeaseStage::LeaseAcquired || lease.stage == MutationLeaseStage::ReportCreated;
    // From later stages on, something may already have been started, so a gone writer is no proof
    // that the removal is over and the lease stays.
    if (!early)
        return UnstartedRemovalLease::Undecided;
    if (auto released = release_active_mutation_lease(root, lease); !released)
        return std::unexpected(released.error());
    return UnstartedRemovalLease::Released;
}

std::expected<MutationAdmissionGuard, std::string> acquire_native_mutation_admission()
{
    ThreadLockScope checking(ThreadLockRole::Checking);
    auto root = canonical_mutation_runtime_root();
    if (!root)
        return std::unexpected(root.error());
    auto contract_root = canonical_runtime_root();
    if (!contract_root)
        return std::unexpected(contract_root.error());
    if (*root != *contract_root)
        return uncertain();
    // This must come before the shared lock is taken: clearing a stale lease needs the exclusive
    // lock, which our own shared one on another descriptor would block.
    if (auto available = ensure_mutation_admission_available_at_root(*root); !available)
        return std::unexpected(available.error());
    if (auto ok = validate_private_path(*root); !ok)
        return std::unexpected(ok.error());
    auto file = open_update_lock_file(*root);
    if (!file)
        return std::unexpected(file.error());
    int rc;
    // The call waits while a removal holds the exclusive lock; a signal ends the wait with EINTR,
    // which is no failure, so it starts again.
    do
        rc = ::flock(file->fd.get(), LOCK_SH);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return uncertain();
    // The guard takes the file over before the remaining checks, so each early return below also
    // unlocks it.
    MutationAdmissionGuard guard(std::move(*file));
    // Locks only exclude those who open the same file, so the path must still lead to the one
    // locked here after the wait.
    if (auto ok = reopen_check(*root / kUpdateLockFileName, guard.identity()); !ok)
        return uncertain();
    // A removal may have recorded its lease between the first look and the lock. From here on none
    // can, as that needs the exclusive lock.
    auto lease = inspect_active_mutation_lease(*root);
    if (!lease)
        return std::unexpected(lease.error());
    if (*lease)
        return std::unexpected(kRemovalStillRunning);
    return guard;
}

MutationLeaseBinding mutation_lease_binding_from_metadata(fs::path const& report_path,
                                                          DetachedUninstallMetadata const& metadata)
{
    MutationLeaseBinding binding;
    binding.schema = 1;
    binding.generation = metadata.generation;
    binding.owner_token = metadata.owner_token;
    binding.operation = "desktop_uninstall";
    binding.mode = metadata.mode;
    binding.plan_digest = metadata.plan_digest;
    binding.report_path = report_path;
    binding.created_at_unix_ms = metadata.created_at_unix_ms;
    binding.desktop_pid = metadata.desktop_process.pid;
    binding.desktop_start_identity = metadata.desktop_process.start_identity;
    binding.executor_kind = MutationExecutorKind::DetachedErase;
    // Metadata carries no stage, so the first one is filled in. Compare the result with a lease by
    // mutation_lease_binding_matches; plain equality fails once the lease has moved on.
    binding.stage = MutationLeaseStage::LeaseAcquired;
    return binding;
}

}
