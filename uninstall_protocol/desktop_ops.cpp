/*
 * Creates a removal bundle and records what happens to it from outside the worker: spawns,
 * cancellation, and release before the worker has started. The state lives in the bundle's files,
 * not in memory. Creation writes the request and the journal, then a first lease that names both.
 * Later operations read the request and lease again under the update lock, refuse a stage that
 * does not fit, and either append a changed copy of the lease, confirm what is recorded, or
 * release it. The spawn calls all end in one shared routine that checks the worker copy before
 * appending.
 */
#include "uninstall_protocol/desktop_ops.h"

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/record_files.h"
#include "uninstall_protocol/records.h"

namespace quillmere::uninstall_protocol {

using common::Json;

namespace {

// Under the bundle's update lock: the request and the lease, checked against
// each other. The guard holds the lock for as long as the caller keeps it.
struct LockedLease {
    UpdateGuard guard;
    Request request;
    Lease lease;
};

Result<LockedLease> lock_lease(ReportPaths const& paths)
{
    // Taken before either file is read, so that the lease checked here is still the latest when
    // the caller appends to it.
    auto guard = update_guard(paths);
    if (!guard)
        return std::unexpected(guard.error());
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto lease = read_lease(paths.lease);
    if (!lease)
        return std::unexpected(lease.error());
    // Each record can be sound by itself and still belong to a different removal than the other.
    if (auto ok = validate_lease_for_request(*lease, *request); !ok)
        return std::unexpected(ok.error());
    // Moving the guard out passes the lock to the caller; on the failure returns above, it ends
    // with this function.
    return LockedLease { std::move(*guard), std::move(*request), std::move(*lease) };
}

}

// Checks everything it can before the first write. The folder and both lock files must exist
// already, because the request carries their identities.
Result<ReportPaths> create_bundle(Request const& request, std::vector<ActionSpec> actions)
{
    if (auto ok = validate_request(request); !ok)
        return std::unexpected(ok.error());
    auto paths = ReportPaths::from_result(request.report_path);
    if (!paths)
        return paths;
    // The root is stated in the request and also follows from its report path; the two have to
    // agree.
    if (!same_path(paths->runtime_root, request.runtime_root))
        return contract_failure();
    if (auto ok = validate_private_directory(paths->runtime_root); !ok)
        return std::unexpected(ok.error());
    if (auto ok = validate_private_directory(paths->directory); !ok)
        return std::unexpected(ok.error());
    auto folder = directory_identity(paths->directory);
    if (!folder)
        return std::unexpected(folder.error());
    // Comparing identities, not just paths, catches a folder that was replaced after the request
    // was built.
    if (*folder != request.report_directory_identity)
        return contract_failure();
    auto reserved = reserved_lease_platform_identity(*paths);
    if (!reserved)
        return std::unexpected(reserved.error());
    if (*reserved != request.lease_platform_identity)
        return contract_failure();
    // Pairs each lock with its own expected identity, so two lock files that had changed places
    // would be refused.
    for (auto [path, expected] : { std::pair { &paths->update_lock, &request.update_lock_platform_identity },
                                   std::pair { &paths->worker_lock, &request.execution_lock_platform_identity } }) {
        auto fd = open_private_file(*path, false);
        if (!fd)
            return std::unexpected(fd.error());
        // Read from the open handle, so the file checked is the one that was opened even if the
        // path changes meanwhile.
        auto identity = file_handle_identity(fd->get());
        if (!identity)
            return std::unexpected(identity.error());
        if (*identity != *expected)
            return contract_failure();
    }
    // Built before anything is written, so actions the journal refuses leave no files behind.
    auto journal = new_journal(request, std::move(actions));
    if (!journal)
        return std::unexpected(journal.error());
    auto request_json = request_to_json(request);
    if (!request_json)
        return std::unexpected(request_json.error());
    // The identity returned by the write is kept for the lease, which ties the lease to this very
    // file.
    auto request_identity = write_new_json(paths->request, *request_json);
    if (!request_identity)
        return std::unexpected(request_identity.error());
    auto journal_identity = write_new_json(paths->journal, journal_to_json(*journal));
    if (!journal_identity)
        return std::unexpected(journal_identity.error());
    Lease first;
    first.schema = 3;
    first.generation = request.generation;
    first.owner_token = request.owner_token;
    first.mode = request.mode;
    first.plan_digest = request.plan_digest;
    first.report_path = request.report_path;
    first.action_snapshot_hash = request.action_snapshot_hash;
    first.lease_platform_identity = request.lease_platform_identity;
    first.stage = LeaseStage::Prepared;
    // There is no earlier line to quote, so the chain starts at 0 with the fixed digest.
    first.transition_sequence = 0;
    first.previous_lease_sha256 = std::string(kZeroDigest);
    // This is the digest of the run copy; the recovery copy appears in the request only.
    first.worker_sha256 = request.runtime_worker.sha256;
    first.request_identity = *request_identity;
    first.journal_identity = *journal_identity;
    // Written after the request and the journal, so a lease never names a file that has yet to be
    // created.
    if (auto ok = write_initial_lease(paths->lease, first); !ok)
        return std::unexpected(ok.error());
    // The new folder entries must be on disk before the caller is told that the bundle exists.
    if (auto ok = sync_directory(paths->directory); !ok)
        return std::unexpected(ok.error());
    return paths;
}

namespace {

bool spawn_facts_valid(std::uint32_t pid, std::string const& start_identity)
{
    // A process number can be used again after its process ends, so it counts only together with a
    // start identity.
    return pid != 0 && not_blank(start_identity);
}

// The checks every spawn record shares, then the append.
Result<Lease> record_spawn(ReportPaths const& paths, Request const& request, Lease const& current,
                           std::uint32_t pid, std::string start_identity, ObjectIdentity worker, LeaseStage stage)
{
    // The caller must hold the update lock and pass the lease it read under it.
    if (!spawn_facts_valid(pid, start_identity))
        return contract_failure();
    // Either copy may be the one started, but it must match the request's entry in full.
    if (!(worker == request.runtime_worker) && !(worker == request.runtime_recovery_worker))
        return contract_failure();
    // The match above shows only what was planned; this asks whether the file on disk is still
    // that object.
    auto matches = exact_object_matches(worker);
    if (!matches)
        return std::unexpected(matches.error());
    if (!*matches)
        return contract_failure();
    // Everything but the three worker fields and the stage carries over, including any
    // cancellation already recorded.
    Lease next = current;
    next.worker_pid = pid;
    next.worker_start_identity = std::move(start_identity);
    next.worker_object_identity = std::move(worker);
    next.stage = stage;
    // Checked before the append, so a line that breaks the request's rules never reaches the lease
    // file.
    if (auto ok = validate_lease_for_request(next, request); !ok)
        return std::unexpected(ok.error());
    if (auto ok = append_lease_transition(paths.lease, current, next); !ok)
        return std::unexpected(ok.error());
    return next;
}

}

// Records the first spawn and is stricter than the later ones: the request and the journal must
// still have the identities the lease took at creation.
Result<Lease> mark_worker_spawned(ReportPaths const& paths, std::uint32_t worker_pid, std::string worker_start_identity,
                                  ObjectIdentity worker)
{
    auto locked = lock_lease(paths);
    if (!locked)
        return std::unexpected(locked.error());
    auto const& request = locked->request;
    auto const& current = locked->lease;
    auto request_json = request_to_json(request);
    if (!request_json)
        return std::unexpected(request_json.error());
    // The parsed request is written out as JSON again and its identity compared with the lease's,
    // so a file altered since creation is refused even if it still passes validation.
    auto request_identity = serialized_identity(paths.request, *request_json);
    if (!request_identity)
        return std::unexpected(request_identity.error());
    if (!(*request_identity == current.request_identity))
        return contract_failure();
    // The path comes from the lease, so the journal checked is the one that the lease names.
    auto journal_json = read_json(current.journal_identity.path);
    if (!journal_json)
        return std::unexpected(journal_json.error());
    auto journal = journal_from_json(*journal_json);
    if (!journal)
        return contract_failure();
    if (auto ok = validate_journal_for_request(*journal, request); !ok)
        return std::unexpected(ok.error());
    auto journal_identity = serialized_identity(current.journal_identity.path, journal_to_json(*journal));
    if (!journal_identity)
        return std::unexpected(journal_identity.error());
    if (!(*journal_identity == current.journal_identity))
        return contract_failure();
    // A second call finds WorkerSpawned and is refused; starting another worker before the first
    // has begun goes through mark_prestart_worker_spawned.
    if (current.stage != LeaseStage::Prepared)
        return contract_failure();
    return record_spawn(paths, request, current, worker_pid, std::move(worker_start_identity), std::move(worker),
                        LeaseStage::WorkerSpawned);
}

namespace {
Result<Lease> record_later_spawn(ReportPaths const& paths, Lease const& expected, std::uint32_t pid,
                                 std::string start_identity, ObjectIdentity worker, bool before_start)
{
    // Turns away bad arguments before waiting for the lock.
    if (!spawn_facts_valid(pid, start_identity))
        return contract_failure();
    // The comparison relies on the order of the LeaseStage values: everything from WorkerStarted
    // onwards counts as started.
    bool stage_ok = before_start
        ? (expected.stage == LeaseStage::Prepared || expected.stage == LeaseStage::WorkerSpawned)
        : expected.stage >= LeaseStage::WorkerStarted;
    if (!stage_ok)
        return contract_failure();
    auto locked = lock_lease(paths);
    if (!locked)
        return std::unexpected(locked.error());
    auto const& request = locked->request;
    auto const& current = locked->lease;
    // If another line was appended after the caller read its lease, the two differ and the call
    // fails. Equality also makes the stage check on the expected lease hold for the current one.
    if (!(current == expected))
        return contract_failure();
    // Before the start, both Prepared and WorkerSpawned lead to WorkerSpawned. A resumed worker
    // keeps the stage, so work already recorded does not move back.
    return record_spawn(paths, request, current, pid, std::move(start_identity), std::move(worker),
                        before_start ? LeaseStage::WorkerSpawned : current.stage);
}
}

Result<Lease> mark_prestart_worker_spawned(ReportPaths const& paths, Lease const& expected, std::uint32_t worker_pid,
                                           std::string worker_start_identity, ObjectIdentity worker)
{
    return record_later_spawn(paths, expected, worker_pid, std::move(worker_start_identity), std::move(worker), true);
}

Result<Lease> mark_worker_resumed(ReportPaths const& paths, Lease const& expected, std::uint32_t worker_pid,
                                  std::string worker_start_identity, ObjectIdentity worker)
{
    return record_later_spawn(paths, expected, worker_pid, std::move(worker_start_identity), std::move(worker), false);
}

Result<void> abort_prestart_bundle(ReportPaths const& paths)
{
    if (auto ok = validate_paths(paths); !ok)
        return ok;
    auto locked = lock_lease(paths);
    if (!locked)
        return std::unexpected(locked.error());
    auto const& current = locked->lease;
    // Once the worker has started, the way to stop it is request_cancel.
    if (current.stage != LeaseStage::Prepared && current.stage != LeaseStage::WorkerSpawned)
        return contract_failure();
    // A status query that follows links; a failure of it counts as absent.
    std::error_code ec;
    // Either file means that an outcome is already recorded, so the bundle can no longer be
    // dropped as unstarted.
    if (fs::exists(paths.terminal_pending, ec) || fs::exists(paths.result, ec))
        return contract_failure();
    // The update lock is still held here, so the lease being released cannot change under the
    // call.
    return release_legacy_desktop_lease(paths.runtime_root, current);
}

// The first call writes the cancellation and names it in the lease. A repeated call writes nothing
// and succeeds if the stored record is still the one the lease names.
Result<void> request_cancel(ReportPaths const& paths, Request const& expected)
{
    if (auto ok = validate_paths(paths); !ok)
        return ok;
    auto locked = lock_lease(paths);
    if (!locked)
        return std::unexpected(locked.error());
    auto const& request = locked->request;
    auto const& current = locked->lease;
    if (!(request == expected))
        return contract_failure();
    if (current.stage != LeaseStage::WorkerStarted && current.stage != LeaseStage::Running)
        return contract_failure();
    // Unlike the check when aborting, a failed lookup is returned as an error here and not counted
    // as absent.
    for (auto const* path : { &paths.terminal_pending, &paths.result }) {
        auto exists = entry_exists(*path);
        if (!exists)
            return std::unexpected(exists.error());
        if (*exists)
            return contract_failure();
    }
    auto now = unix_time_ms();
    if (!now)
        return std::unexpected(now.error());
    Cancellation record { 3, request.generation, request.owner_token, request.plan_digest, *now };
    if (!current.cancel_identity) {
        // The file comes first, then the lease line that makes it count. If either write fails,
        // the caller learns that the cancellation was not acknowledged instead of seeing the inner
        // error.
        auto identity = write_new_json(paths.cancel, cancellation_to_json(record));
        if (!identity)
            return std::unexpected(std::string(kCancelNotAcknowledged));
        Lease next = current;
        next.cancel_identity = *identity;
        if (auto ok = validate_lease_for_request(next, request); !ok)
            return ok;
        if (auto ok = append_lease_transition(paths.lease, current, next); !ok)
            return std::unexpected(std::string(kCancelNotAcknowledged));
        return {};
    }
    auto stored_json = read_json(paths.cancel);
    if (!stored_json)
        return std::unexpected(stored_json.error());
    auto stored = cancellation_from_json(*stored_json);
    if (!stored)
        return contract_failure();
    // The time is left out on purpose: a first request at 1000 ms and a repeat at 5000 ms are the
    // same cancellation.
    if (stored->schema != 3 || stored->generation != record.generation || stored->owner_token != record.owner_token
        || stored->plan_digest != record.plan_digest)
        return contract_failure();
    auto identity = serialized_identity(paths.cancel, cancellation_to_json(*stored));
    if (!identity)
        return std::unexpected(identity.error());
    // Covers what the field checks leave out: a stored record with only its time altered passes
    // them but no longer has the identity in the lease.
    if (!(*identity == *current.cancel_identity))
        return contract_failure();
    return {};
}

}
