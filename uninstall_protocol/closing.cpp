/*
 * Takes a removal from its TerminalPending lease to a published result, writing a ready terminal
 * and a cleanup receipt on the way. The final terminal is worked out from the pending record and
 * the digest in the lease, then passed to the writing step. That step touches the lease only
 * through the callbacks in ClosingSteps, so its caller owns the locking and the appending. The
 * abandoned-worker path supplies its own callback, holds the worker lock throughout, and gives up
 * the update guard before it publishes.
 */
#include "uninstall_protocol/closing.h"

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/record_files.h"
#include "platform/fs.h"

namespace quillmere::uninstall_protocol {

Result<void> remove_unrecorded(fs::path const& path)
{
    auto exists = entry_exists(path);
    // A failed lookup is passed on, not taken as absence; a path that is absent counts as success.
    if (!exists)
        return std::unexpected(exists.error());
    if (*exists)
        return remove_exact_file(path);
    return {};
}

Result<Terminal> final_terminal_for(Terminal const& pending, std::string_view terminal_sha256)
{
    if (pending.self_removal != kSelfRemovalPending)
        return contract_failure();
    // The lease holds only a digest, so each permitted final value is tried until one hashes to
    // it. If the second value was the one hashed, the first pass misses and the second returns its
    // record; no match at all is a contract failure.
    for (auto value : kFinalSelfRemovals) {
        Terminal final = pending;
        final.self_removal = std::string(value);
        auto digest = terminal_digest(final);
        if (!digest)
            return std::unexpected(digest.error());
        if (*digest == terminal_sha256)
            return final;
    }
    return contract_failure();
}

Result<Lease> write_closing_records(ReportPaths const& paths, Request const& request, Lease lease,
                                    Terminal const& final, ClosingSteps const& steps)
{
    auto digest = terminal_digest(final);
    if (!digest)
        return std::unexpected(digest.error());
    // The lease must already quote this exact record, so a different outcome is refused before any
    // file is touched.
    if (lease.stage != LeaseStage::TerminalPending || lease.terminal_sha256 != *digest)
        return contract_failure();
    // An identity here means an earlier run got past this step, so a resumed run goes straight on
    // to the receipt.
    if (!lease.terminal_ready_identity) {
        if (auto ok = remove_unrecorded(paths.terminal_ready); !ok)
            return std::unexpected(ok.error());
        auto final_json = terminal_to_json(final);
        if (!final_json)
            return std::unexpected(final_json.error());
        auto ready = write_new_json(paths.terminal_ready, *final_json);
        if (!ready)
            return std::unexpected(ready.error());
        steps.written();
        // The lease names the file only after it is written. A crash in between leaves an unnamed
        // file, which the next run drops and rewrites; the other order could leave the lease
        // naming a file that does not exist.
        auto next = steps.advance([&](Lease& line) { line.terminal_ready_identity = *ready; });
        if (!next)
            return next;
        lease = *next;
    }
    if (!lease.cleanup_receipt_identity) {
        auto parent_identity = directory_identity(paths.directory);
        if (!parent_identity)
            return std::unexpected(parent_identity.error());
        // The two true values are not measured here; they rest on the caller having proved both
        // copies gone.
        auto copy_receipt = [&](ObjectIdentity const& copy) {
            return WorkerCleanupReceipt { copy, copy.path.parent_path(), *parent_identity, true, true };
        };
        CleanupReceipt receipt { 3,
                                 std::string(kCleanupOperation),
                                 request.generation,
                                 request.owner_token,
                                 request.plan_digest,
                                 request.action_snapshot_hash,
                                 *digest,
                                 copy_receipt(request.runtime_worker),
                                 copy_receipt(request.runtime_recovery_worker) };
        if (auto ok = remove_unrecorded(paths.cleanup_receipt); !ok)
            return std::unexpected(ok.error());
        auto json = cleanup_receipt_to_json(receipt);
        if (!json)
            return std::unexpected(json.error());
        auto written = write_new_json(paths.cleanup_receipt, *json);
        if (!written)
            return std::unexpected(written.error());
        steps.written();
        auto next = steps.advance([&](Lease& line) { line.cleanup_receipt_identity = *written; });
        if (!next)
            return next;
        lease = *next;
    }
    return lease;
}

Result<bool> publish_abandoned_terminal(ReportPaths const& paths)
{
    // A worker holds this lock for as long as it lives and a killed one has
    // given it up; holding it ourselves keeps a late worker out meanwhile.
    auto worker_lock = open_private_file(paths.worker_lock, true);
    if (!worker_lock)
        return std::unexpected(worker_lock.error());
    // A failed attempt is an error, while a lock held elsewhere answers false before the request
    // or lease is read.
    auto free = platform::try_lock_exclusive(worker_lock->get());
    if (!free)
        return contract_failure();
    if (!*free)
        return false;
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    // Declared outside the block because it is needed after the update guard has gone.
    Terminal final;
    {
        auto guard = update_guard(paths);
        if (!guard)
            return std::unexpected(guard.error());
        auto loaded = load_lease(paths);
        if (!loaded)
            return std::unexpected(loaded.error());
        // Another reader finished it a moment ago.
        if (!*loaded || (*loaded)->stage == LeaseStage::TerminalPublished)
            return true;
        auto lease = **loaded;
        if (lease.stage != LeaseStage::TerminalPending || !lease.terminal_sha256)
            return contract_failure();
        // load_lease has matched the pending file against the lease.
        auto pending = read_terminal_file(paths.terminal_pending);
        if (!pending)
            return std::unexpected(pending.error());
        auto derived = final_terminal_for(*pending, *lease.terminal_sha256);
        if (!derived)
            return std::unexpected(derived.error());
        final = *derived;
        // The receipt states both copies gone: only what is proved here.
        if (auto gone = worker_copies_absent(*request); !gone)
            return std::unexpected(gone.error());
        // The removals must reach the disk before the records that claim them, or a crash could
        // keep the receipt and bring a copy back.
        if (auto ok = durably_sync_private_directory(paths.directory); !ok)
            return std::unexpected(ok.error());
        ClosingSteps steps;
        // Each call builds on the last appended line: the first adds the ready identity, the
        // second keeps it and adds the receipt's. The captured lease moves on only after the
        // append succeeds.
        steps.advance = [&](std::function<void(Lease&)> const& change) -> Result<Lease> {
            Lease next = lease;
            change(next);
            if (auto ok = validate_lease_for_request(next, *request); !ok)
                return std::unexpected(ok.error());
            if (auto ok = append_lease_transition(paths.lease, lease, next); !ok)
                return std::unexpected(ok.error());
            lease = next;
            return next;
        };
        if (auto closed = write_closing_records(paths, *request, lease, final, steps); !closed)
            return std::unexpected(closed.error());
    }
    if (auto published = publish_terminal(paths, final, false); !published)
        return std::unexpected(published.error());
    return true;
}

}
