#pragma once
// The small record files of a removal bundle: the worker's start record,
// the owner's cancellation, the terminal record and the cleanup receipt.

#include "uninstall_protocol/identity.h"
#include "common/json.h"

#include <optional>
#include <string>

namespace quillmere::uninstall_protocol {

struct WorkerStarted {
    std::uint8_t schema { 3 };
    std::string generation;
    std::string owner_token;
    std::string plan_digest;
    std::uint32_t worker_pid { 0 };
    std::string worker_start_identity;
    std::string worker_sha256;
    ObjectIdentity worker_object_identity;
    std::uint64_t started_at_unix_ms { 0 };
};
Result<common::Json> worker_started_to_json(WorkerStarted const& record);
Result<WorkerStarted> worker_started_from_json(common::Json const& value);

struct Cancellation {
    std::uint8_t schema { 3 };
    std::string generation;
    std::string owner_token;
    std::string plan_digest;
    std::uint64_t requested_at_unix_ms { 0 };
};
common::Json cancellation_to_json(Cancellation const& record);
Result<Cancellation> cancellation_from_json(common::Json const& value);

enum class TerminalOutcome { Completed, Cancelled, NeedsAttention };
std::string_view terminal_outcome_name(TerminalOutcome outcome);

inline constexpr std::string_view kSelfRemovalPending = "pending";
inline constexpr std::string_view kSelfRemovalUnlinked = "unlinked_before_terminal";
// The three ways a worker may say it removed itself, in the ready and
// published records.
inline constexpr std::string_view kFinalSelfRemovals[] = {
    kSelfRemovalUnlinked,
    "native_bound_rename_delete_pending_before_terminal",
    "native_bound_rename_reboot_delete_registered_before_terminal",
};

struct Terminal {
    std::uint8_t schema { 3 };
    std::string generation;
    std::string owner_token;
    Mode mode;
    std::string plan_digest;
    std::string action_snapshot_hash;
    std::string journal_hash;
    ObjectIdentity journal_identity;
    TerminalOutcome outcome { TerminalOutcome::Completed };
    common::Json report; // kept as read
    std::string self_removal;
    std::uint64_t completed_at_unix_ms { 0 };

    // Member by member; report as JSON value equality.
    bool operator==(Terminal const& other) const;
};
Result<common::Json> terminal_to_json(Terminal const& record);
Result<Terminal> terminal_from_json(common::Json const& value);
Result<std::string> terminal_digest(Terminal const& record);
bool final_self_removal(std::string_view text);

struct WorkerCleanupReceipt {
    ObjectIdentity worker_identity;
    fs::path parent_path;
    std::string parent_identity;
    bool absence_proved { false };
    bool parent_flush_completed { false };
};

struct CleanupReceipt {
    std::uint8_t schema { 3 };
    std::string operation;
    std::string generation;
    std::string owner_token;
    std::string plan_digest;
    std::string action_snapshot_hash;
    std::string terminal_sha256;
    WorkerCleanupReceipt runtime_worker;
    WorkerCleanupReceipt runtime_recovery_worker;
};
inline constexpr std::string_view kCleanupOperation = "controlled_uninstall_terminal_cleanup";
Result<common::Json> cleanup_receipt_to_json(CleanupReceipt const& record);
Result<CleanupReceipt> cleanup_receipt_from_json(common::Json const& value);

}
