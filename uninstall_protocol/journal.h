/*
 * Models a removal plan as a list of action records, each linked by hash to the one before, with
 * the first link taken from values in the request. new_journal builds that chain; after a record
 * changes, rebuild_chain must run before validate_journal_for_request can accept the journal
 * again. The JSON functions carry the same structure to and from text form.
 * journal_effects_are_settled judges the records alone and does not need a chain.
 */
#pragma once
// The action journal: one hash-chained record per planned action, with the
// state it reached and the child processes run for it.

#include "uninstall_protocol/request.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere::uninstall_protocol {

struct ChildState {
    enum Kind { SpawnIntent, Admitted, Completed, Signalled, RetiredUnknown, NeverAdmitted };
    Kind kind { SpawnIntent };
    // Must be non-zero for Signalled: validation refuses a signalled child whose signal is 0.
    std::int32_t signal { 0 }; // only for Signalled
    bool operator==(ChildState const&) const = default;
};

// An inspection can end in NeedsAttention but is refused as Committed.
enum class ActionState { Pending, IntentPersisted, Committed, NeedsAttention };
std::string_view action_state_name(ActionState state);

struct ChildExecution {
    // Counts up from 1 without gaps within one action: 1, 2, 4 is refused.
    std::uint32_t attempt { 1 };
    std::string program;
    std::vector<std::string> arguments;
    std::string arguments_sha256;
    ChildState state;
    // May be 0 while the child is Admitted, but a Completed child with pid 0 is refused.
    std::optional<std::uint32_t> pid;
    std::optional<std::string> start_identity;
    // Must stay empty for RetiredUnknown, whose outcome was not seen.
    std::optional<std::int32_t> exit_code;
    bool operator==(ChildExecution const&) const = default;
};

struct ActionRecord {
    ActionSpec spec;
    ActionState state { ActionState::Pending };
    // Needed once the intent is persisted, and an empty string does not count.
    std::optional<std::string> precondition;
    std::optional<std::string> postcondition;
    // Refused while the action is Pending, as are children.
    std::optional<std::string> detail;
    std::vector<ChildExecution> children;
    // For the first record this is the chain_start value, which ties the chain to one request.
    std::string previous_hash;
    std::string record_hash;
    bool operator==(ActionRecord const&) const = default;
};

struct Journal {
    std::uint8_t schema { 3 };
    std::string generation;
    std::string owner_token;
    std::string plan_digest;
    std::string action_snapshot_hash;
    std::string chain_head;
    std::vector<ActionRecord> actions;
    bool operator==(Journal const&) const = default;
};

common::Json journal_to_json(Journal const& journal);
Result<Journal> journal_from_json(common::Json const& value);
common::Json action_record_to_json(ActionRecord const& record);
// SHA-256 of the compact JSON list of the arguments.
Result<std::string> arguments_sha256(std::vector<std::string> const& arguments);

// sha256("<generation>:<owner_token>:<plan_digest>:<action_snapshot_hash>").
std::string chain_start(std::string_view generation, std::string_view owner_token, std::string_view plan_digest,
                        std::string_view snapshot_hash);
Result<std::string> action_record_hash(ActionRecord const& record);
// Makes the hashes consistent again but does not judge the records: a reordered or shortened list
// still fails validation afterwards.
Result<void> rebuild_chain(Journal& journal);

// Fails on an empty list, or when the actions do not match the request's snapshot hash.
Result<Journal> new_journal(Request const& request, std::vector<ActionSpec> actions);
Result<void> validate_journal_for_request(Journal const& journal, Request const& request);
// False for an empty journal, and also when every action is committed.
bool journal_effects_are_settled(Journal const& journal);

// The recognised texts of an action that stopped for a reason the owner can
// act on.
namespace journal_texts {
inline constexpr std::string_view kAppStillOpen
    = "An app that uses Quillmere, such as VRQ, Claude Code or Codex, still has it open, so Quillmere deleted none of "
      "its data. Quillmere is already disconnected from your AI apps. Quit that app, then preview the removal again "
      "and confirm it.";
inline constexpr std::string_view kOrvikRunningDataKept
    = "An ORvik is still running and Quillmere could not safely stop it, so Quillmere deleted none of its data. "
      "Restart this device, then preview the removal again and confirm it.";
inline constexpr std::string_view kOrvikRunningUnknown
    = "Quillmere could not check whether one of its ORviks is still running, so Quillmere deleted none of its data. "
      "Restart this device, then preview the removal again and confirm it.";
inline constexpr std::string_view kOrvikFolderUnchecked
    = "Quillmere could not check one of its ORvik folders, so it did not stop anything there. If an ORvik is still "
      "running, restart this device, then preview the removal again and confirm it.";
inline constexpr std::string_view kOrvikLeftRunning
    = "An ORvik is still running and Quillmere could not safely stop it, so it was left running. Restart this device, "
      "then preview the removal again and confirm it.";
inline constexpr std::string_view kProgramPutBack
    = "This Quillmere program is still on this device after the removal finished; Quillmere may have put it back "
      "while the removal ran. Quit Quillmere if it is open, then preview the removal again and confirm it.";
}

}
