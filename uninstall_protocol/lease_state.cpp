/*
 * Reads a bundle's lease and journal back from disk and accepts them only when the request, the
 * lease fields and the recorded file identities agree. load_lease does the full check.
 * load_lease_before repeats it within a deadline, and load_journal builds on it but turns to the
 * final lease when there is no live one. The two desktop lease functions share one matcher, which
 * compares a JSON file in the runtime root with a lease the caller has already loaded.
 */
#include "uninstall_protocol/lease_state.h"

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/record_files.h"
#include "uninstall_protocol/records.h"

#include <thread>

namespace quillmere::uninstall_protocol {

using common::Json;

namespace {

// Decodes the record and encodes it again, then computes the identity from that encoding. The
// comparison therefore covers the record as this program would write it, and a file that parses as
// JSON but not as a Record is refused before any identity is computed.
template <class Record, class ToJson, class FromJson>
Result<void> check_record_identity(fs::path const& path, ObjectIdentity const& expected, FromJson from_json,
                                   ToJson to_json)
{
    auto json = read_json(path);
    if (!json)
        return std::unexpected(json.error());
    auto record = from_json(*json);
    if (!record)
        return contract_failure();
    Result<Json> canonical = to_json(*record);
    if (!canonical)
        return contract_failure();
    auto identity = serialized_identity(path, *canonical);
    if (!identity)
        return std::unexpected(identity.error());
    if (!(*identity == expected))
        return contract_failure();
    return {};
}

// The path comes from the lease rather than from ReportPaths, because a journal can also carry a
// transition name. The journal must fit the request before its identity is compared, so a digest
// match alone is not enough.
Result<void> check_journal(Lease const& lease, Request const& request)
{
    auto json = read_json(lease.journal_identity.path);
    if (!json)
        return std::unexpected(json.error());
    auto journal = journal_from_json(*json);
    if (!journal)
        return contract_failure();
    if (auto ok = validate_journal_for_request(*journal, request); !ok)
        return ok;
    auto identity = serialized_identity(lease.journal_identity.path, journal_to_json(*journal));
    if (!identity)
        return std::unexpected(identity.error());
    if (!(*identity == lease.journal_identity))
        return contract_failure();
    return {};
}

// Encodes the request already held in memory instead of reading its JSON again, which ties the
// lease to the same request object the caller goes on to use.
Result<void> check_request_identity(ReportPaths const& paths, Request const& request, Lease const& lease)
{
    auto json = request_to_json(request);
    if (!json)
        return std::unexpected(json.error());
    auto identity = serialized_identity(paths.request, *json);
    if (!identity)
        return std::unexpected(identity.error());
    if (!(*identity == lease.request_identity))
        return contract_failure();
    return {};
}

}

// A missing lease is a normal result and ends the call before the request is read. After that the
// request comes first, since the lease and the journal are both judged against it. The later
// records are checked only if the lease names them, so a file the lease does not mention has no
// effect on the result.
Result<std::optional<Lease>> load_lease(ReportPaths const& paths)
{
    if (auto ok = validate_paths(paths); !ok)
        return std::unexpected(ok.error());
    auto live = entry_exists(paths.lease);
    if (!live)
        return std::unexpected(live.error());
    if (!*live)
        return std::optional<Lease>();
    auto lease = read_lease(paths.lease);
    if (!lease)
        return std::unexpected(lease.error());
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    if (auto ok = validate_lease_for_request(*lease, *request); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_request_identity(paths, *request, *lease); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_journal(*lease, *request); !ok)
        return std::unexpected(ok.error());
    if (lease->worker_started_identity) {
        auto ok = check_record_identity<WorkerStarted>(paths.worker_started, *lease->worker_started_identity,
                                                       worker_started_from_json, worker_started_to_json);
        if (!ok)
            return std::unexpected(ok.error());
    }
    if (lease->cancel_identity) {
        // The lambda fixes the return type as Result<Json>, the form in which
        // check_record_identity tests an encoding for failure.
        auto ok = check_record_identity<Cancellation>(paths.cancel, *lease->cancel_identity, cancellation_from_json,
                                                      [](Cancellation const& c) -> Result<Json> {
                                                          return cancellation_to_json(c);
                                                      });
        if (!ok)
            return std::unexpected(ok.error());
    }
    if (lease->terminal_pending_identity) {
        auto ok = check_record_identity<Terminal>(paths.terminal_pending, *lease->terminal_pending_identity,
                                                  terminal_from_json, terminal_to_json);
        if (!ok)
            return std::unexpected(ok.error());
    }
    if (lease->terminal_ready_identity) {
        // The ready file is identified by the digest in the lease, without decoding it. A file
        // found at the ready path must equal the recorded identity in full; if it differs, the
        // call fails without looking at the result path.
        auto const& ready = *lease->terminal_ready_identity;
        auto at_ready = private_object_identity(paths.terminal_ready, ready.sha256);
        if (at_ready) {
            if (!(*at_ready == ready))
                return contract_failure();
        } else {
            // Publication may already have given the ready file its final name.
            auto at_result = private_object_identity(paths.result, ready.sha256);
            if (!at_result)
                return std::unexpected(at_result.error());
            // The recorded identity carries the ready path, so full equality could not hold for a
            // file that now has the result name. The test is therefore whether it is the same file
            // under another name.
            if (!same_native_object(*at_result, ready))
                return contract_failure();
        }
    }
    if (lease->terminal_identity) {
        auto ok = check_record_identity<Terminal>(paths.result, *lease->terminal_identity, terminal_from_json,
                                                  terminal_to_json);
        if (!ok)
            return std::unexpected(ok.error());
    }
    return std::optional<Lease>(std::move(*lease));
}

Result<std::optional<Lease>> load_lease_before(ReportPaths const& paths,
                                               std::chrono::steady_clock::time_point deadline,
                                               common::Clock const& clock)
{
    using namespace std::chrono;
    // With a deadline that has already passed, no read is attempted at all.
    auto now = clock.steady_now();
    if (now >= deadline)
        return std::unexpected(std::string(kReadWhileUpdatingError));
    // Bounded by attempts as well as by the clock, so a clock that stands
    // still cannot keep us here.
    auto attempts = duration_cast<milliseconds>(deadline - now).count() / 10 + 1;
    for (long long attempt = 0;; ++attempt) {
        auto result = load_lease(paths);
        now = clock.steady_now();
        if (result) {
            if (now >= deadline)
                return std::unexpected(std::string(kReadWhileUpdatingError));
            return result;
        }
        // A failed last attempt returns its own error, so the caller learns what was wrong; the
        // fixed message is for a deadline that was missed.
        if (now >= deadline || attempt + 1 >= attempts)
            return result;
        // The shorter of the two waits is taken, so the sleep does not aim past the deadline.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(10), deadline - now));
    }
}

Result<Journal> load_journal(ReportPaths const& paths)
{
    if (auto ok = validate_paths(paths); !ok)
        return std::unexpected(ok.error());
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto loaded = load_lease(paths);
    if (!loaded)
        return std::unexpected(loaded.error());
    Lease lease;
    // Without a live lease the final one takes its place. It has not been through load_lease, so
    // its tie to the request is checked here, and a mismatch becomes a contract failure.
    if (!*loaded) {
        auto final = read_lease(paths.lease_final);
        if (!final)
            return std::unexpected(final.error());
        if (auto ok = validate_lease_for_request(*final, *request); !ok)
            return contract_failure();
        if (auto ok = check_request_identity(paths, *request, *final); !ok)
            return contract_failure();
        lease = std::move(*final);
    } else {
        lease = std::move(**loaded);
    }
    // Both branches meet here. The journal is read and checked again even after load_lease did so,
    // because load_lease hands back the lease only and this call must return the journal that
    // matched.
    auto json = read_json(lease.journal_identity.path);
    if (!json)
        return std::unexpected(json.error());
    auto journal = journal_from_json(*json);
    if (!journal)
        return contract_failure();
    if (auto ok = validate_journal_for_request(*journal, *request); !ok)
        return std::unexpected(ok.error());
    auto identity = serialized_identity(lease.journal_identity.path, journal_to_json(*journal));
    if (!identity)
        return std::unexpected(identity.error());
    if (!(*identity == lease.journal_identity))
        return contract_failure();
    return journal;
}

namespace {
Result<void> desktop_lease_matches(Json const& value, Lease const& lease)
{
    if (!value.is_object())
        return contract_failure();
    // A missing key and a value that is not a string both give nullopt, which never equals a
    // string, so the comparisons below need no separate test for either.
    auto text = [&](char const* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto schema = value.find("schema");
    // The type is tested before the value, so a schema written as the string "1" is refused and
    // not converted.
    if (schema == value.end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1)
        return contract_failure();
    if (text("generation") != lease.generation || text("owner_token") != lease.owner_token
        || text("plan_digest") != lease.plan_digest || text("operation") != std::optional<std::string>("desktop_uninstall"))
        return contract_failure();
    auto report = text("report_path");
    if (!report || !same_path(*report, lease.report_path))
        return contract_failure();
    return {};
}
}

Result<void> validate_legacy_desktop_admission(fs::path const& runtime_root, Lease const& lease)
{
    auto json = read_json(runtime_root / std::string(kDesktopLeaseName));
    if (!json)
        return std::unexpected(json.error());
    return desktop_lease_matches(*json, lease);
}

// The first look happens without the lock, so a root with no desktop lease needs no lock file. The
// content is read only once the lock is held, which makes the match and the removal one step for
// other holders of that lock. The directory is synced last so that the removal itself reaches
// storage.
Result<void> release_legacy_desktop_lease(fs::path const& runtime_root, Lease const& lease)
{
    auto lease_path = runtime_root / std::string(kDesktopLeaseName);
    auto present = platform::status_at_path_if_any(lease_path);
    if (!present)
        return contract_failure();
    if (!*present)
        return {};
    auto lock = open_private_file(runtime_root / std::string(kDesktopLeaseLockName), true);
    if (!lock)
        return std::unexpected(lock.error());
    if (!platform::lock_exclusive(lock->get()))
        return contract_failure();
    auto json = read_json(lease_path);
    if (!json)
        return std::unexpected(json.error());
    if (auto ok = desktop_lease_matches(*json, lease); !ok)
        return ok;
    if (auto ok = remove_exact_file(lease_path); !ok)
        return ok;
    return sync_directory(runtime_root);
}

}
