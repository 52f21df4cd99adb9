#pragma once
// The lease log (lease.v3.json, later lease-final.v3.jsonl): an append-only,
// hash-chained sequence of lease records, one compact JSON object per line,
// whose last complete line is the current state of a removal.

#include "uninstall_protocol/request.h"

#include <optional>
#include <string>

namespace quillmere::uninstall_protocol {

enum class LeaseStage { Prepared, WorkerSpawned, WorkerStarted, Running, TerminalPending, TerminalPublished };
std::string_view lease_stage_name(LeaseStage stage);
std::optional<LeaseStage> lease_stage_from_name(std::string_view name);

inline constexpr std::size_t kLargestLeaseLog = 8388608;
inline constexpr std::string_view kZeroDigest = "0000000000000000000000000000000000000000000000000000000000000000";

struct Lease {
    std::uint8_t schema { 3 };
    std::string generation;
    std::string owner_token;
    Mode mode;
    std::string plan_digest;
    fs::path report_path;
    std::string action_snapshot_hash;
    std::string lease_platform_identity;
    LeaseStage stage { LeaseStage::Prepared };
    std::uint64_t transition_sequence { 0 };
    std::string previous_lease_sha256;
    std::optional<std::uint32_t> worker_pid;
    std::optional<std::string> worker_start_identity;
    std::optional<ObjectIdentity> worker_object_identity;
    std::string worker_sha256;
    std::optional<std::string> terminal_sha256;
    ObjectIdentity request_identity;
    ObjectIdentity journal_identity;
    std::optional<ObjectIdentity> worker_started_identity;
    std::optional<ObjectIdentity> cancel_identity;
    std::optional<ObjectIdentity> terminal_pending_identity;
    std::optional<ObjectIdentity> terminal_ready_identity;
    std::optional<ObjectIdentity> cleanup_receipt_identity;
    std::optional<ObjectIdentity> terminal_identity;

    bool operator==(Lease const& other) const;
};

Result<common::Json> lease_to_json(Lease const& lease);
Result<Lease> lease_from_json(common::Json const& value);
// The exact bytes of the lease's line, without the newline.
Result<std::string> lease_line(Lease const& lease);

Result<void> validate_lease(Lease const& lease);
Result<std::string> lease_digest(Lease const& lease);
// The current lease of a whole log, after checking every complete line and
// the chain between them; bytes after the last newline are ignored.
Result<Lease> decode_lease_log(std::string_view bytes);

Result<void> write_initial_lease(fs::path const& path, Lease const& lease);
// Appends `next` after `current` (the caller's view of the current lease);
// sets next's sequence and previous digest. The caller holds the bundle's
// update lock.
Result<void> append_lease_transition(fs::path const& path, Lease const& current, Lease& next);
Result<Lease> read_lease(fs::path const& path);

Result<void> validate_lease_for_request(Lease const& lease, Request const& request);

// "journal.v3.json" or "journal.v3.transition-<32 hex>.json".
bool is_journal_file_name(std::string_view name);

}
