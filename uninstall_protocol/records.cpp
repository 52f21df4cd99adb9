#include "uninstall_protocol/records.h"

#include "uninstall_protocol/canonical_json.h"
#include "uninstall_protocol/private_files.h"
#include "uninstall_protocol/request.h"
#include "common/text.h"

namespace quillmere::uninstall_protocol {

using common::Json;

Result<Json> worker_started_to_json(WorkerStarted const& r)
{
    auto identity = object_identity_to_json(r.worker_object_identity);
    if (!identity)
        return identity;
    Json out = Json::object();
    out["schema"] = r.schema;
    out["generation"] = r.generation;
    out["owner_token"] = r.owner_token;
    out["plan_digest"] = r.plan_digest;
    out["worker_pid"] = r.worker_pid;
    out["worker_start_identity"] = r.worker_start_identity;
    out["worker_sha256"] = r.worker_sha256;
    out["worker_object_identity"] = std::move(*identity);
    out["started_at_unix_ms"] = r.started_at_unix_ms;
    return out;
}

Result<WorkerStarted> worker_started_from_json(Json const& value)
{
    common::StrictReader read(value, "worker started");
    WorkerStarted r;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    r.generation = read.string("generation");
    r.owner_token = read.string("owner_token");
    r.plan_digest = read.string("plan_digest");
    auto pid = narrow_u32(read.unsigned_integer("worker_pid"));
    r.worker_start_identity = read.string("worker_start_identity");
    r.worker_sha256 = read.string("worker_sha256");
    auto identity = object_identity_from_json(read.any("worker_object_identity"));
    r.started_at_unix_ms = read.unsigned_integer("started_at_unix_ms");
    if (!read.finish() || !schema || !pid || !identity)
        return contract_failure();
    r.schema = *schema;
    r.worker_pid = *pid;
    r.worker_object_identity = *identity;
    return r;
}

Json cancellation_to_json(Cancellation const& r)
{
    Json out = Json::object();
    out["schema"] = r.schema;
    out["generation"] = r.generation;
    out["owner_token"] = r.owner_token;
    out["plan_digest"] = r.plan_digest;
    out["requested_at_unix_ms"] = r.requested_at_unix_ms;
    return out;
}

Result<Cancellation> cancellation_from_json(Json const& value)
{
    common::StrictReader read(value, "cancellation");
    Cancellation r;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    r.generation = read.string("generation");
    r.owner_token = read.string("owner_token");
    r.plan_digest = read.string("plan_digest");
    r.requested_at_unix_ms = read.unsigned_integer("requested_at_unix_ms");
    if (!read.finish() || !schema)
        return contract_failure();
    r.schema = *schema;
    return r;
}

std::string_view terminal_outcome_name(TerminalOutcome outcome)
{
    switch (outcome) {
    case TerminalOutcome::Completed:
        return "completed";
    case TerminalOutcome::Cancelled:
        return "cancelled";
    case TerminalOutcome::NeedsAttention:
        return "needs_attention";
    }
    return "";
}

bool Terminal::operator==(Terminal const& o) const
{
    return schema == o.schema && generation == o.generation && owner_token == o.owner_token && mode == o.mode
        && plan_digest == o.plan_digest && action_snapshot_hash == o.action_snapshot_hash
        && journal_hash == o.journal_hash && journal_identity == o.journal_identity && outcome == o.outcome
        && json_values_equal(report, o.report) && self_removal == o.self_removal
        && completed_at_unix_ms == o.completed_at_unix_ms;
}

Result<Json> terminal_to_json(Terminal const& r)
{
    auto identity = object_identity_to_json(r.journal_identity);
    if (!identity)
        return identity;
    Json out = Json::object();
    out["schema"] = r.schema;
    out["generation"] = r.generation;
    out["owner_token"] = r.owner_token;
    out["mode"] = std::string(r.mode.name());
    out["plan_digest"] = r.plan_digest;
    out["action_snapshot_hash"] = r.action_snapshot_hash;
    out["journal_hash"] = r.journal_hash;
    out["journal_identity"] = std::move(*identity);
    out["outcome"] = std::string(terminal_outcome_name(r.outcome));
    out["report"] = r.report;
    out["self_removal"] = r.self_removal;
    out["completed_at_unix_ms"] = r.completed_at_unix_ms;
    return out;
}

Result<Terminal> terminal_from_json(Json const& value)
{
    common::StrictReader read(value, "terminal");
    Terminal r;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    r.generation = read.string("generation");
    r.owner_token = read.string("owner_token");
    auto mode = Mode::parse(read.string("mode"));
    r.plan_digest = read.string("plan_digest");
    r.action_snapshot_hash = read.string("action_snapshot_hash");
    r.journal_hash = read.string("journal_hash");
    auto identity = object_identity_from_json(read.any("journal_identity"));
    auto outcome = read.string("outcome");
    r.report = read.any("report");
    r.self_removal = read.string("self_removal");
    r.completed_at_unix_ms = read.unsigned_integer("completed_at_unix_ms");
    if (!read.finish() || !schema || !mode || !identity)
        return contract_failure();
    if (outcome == "completed")
        r.outcome = TerminalOutcome::Completed;
    else if (outcome == "cancelled")
        r.outcome = TerminalOutcome::Cancelled;
    else if (outcome == "needs_attention")
        r.outcome = TerminalOutcome::NeedsAttention;
    else
        return contract_failure();
    r.schema = *schema;
    r.mode = *mode;
    r.journal_identity = *identity;
    return r;
}

Result<std::string> terminal_digest(Terminal const& record)
{
    auto json = terminal_to_json(record);
    if (!json)
        return contract_failure();
    auto bytes = canonical_json(*json);
    if (!bytes)
        return contract_failure();
    return sha256_bytes(*bytes);
}

bool final_self_removal(std::string_view text)
{
    for (auto value : kFinalSelfRemovals)
        if (text == value)
            return true;
    return false;
}

namespace {
Result<Json> worker_receipt_to_json(WorkerCleanupReceipt const& r)
{
    auto identity = object_identity_to_json(r.worker_identity);
    if (!identity || !common::is_valid_utf8(r.parent_path.native()))
        return contract_failure();
    Json out = Json::object();
    out["worker_identity"] = std::move(*identity);
    out["parent_path"] = r.parent_path.native();
    out["parent_identity"] = r.parent_identity;
    out["absence_proved"] = r.absence_proved;
    out["parent_flush_completed"] = r.parent_flush_completed;
    return out;
}

Result<WorkerCleanupReceipt> worker_receipt_from_json(Json const& value)
{
    common::StrictReader read(value, "worker receipt");
    WorkerCleanupReceipt r;
    auto identity = object_identity_from_json(read.any("worker_identity"));
    r.parent_path = read.string("parent_path");
    r.parent_identity = read.string("parent_identity");
    r.absence_proved = read.boolean("absence_proved");
    r.parent_flush_completed = read.boolean("parent_flush_completed");
    if (!read.finish() || !identity)
        return contract_failure();
    r.worker_identity = *identity;
    return r;
}
}

Result<Json> cleanup_receipt_to_json(CleanupReceipt const& r)
{
    auto run = worker_receipt_to_json(r.runtime_worker);
    auto recovery = worker_receipt_to_json(r.runtime_recovery_worker);
    if (!run || !recovery)
        return contract_failure();
    Json out = Json::object();
    out["schema"] = r.schema;
    out["operation"] = r.operation;
    out["generation"] = r.generation;
    out["owner_token"] = r.owner_token;
    out["plan_digest"] = r.plan_digest;
    out["action_snapshot_hash"] = r.action_snapshot_hash;
    out["terminal_sha256"] = r.terminal_sha256;
    out["runtime_worker"] = std::move(*run);
    out["runtime_recovery_worker"] = std::move(*recovery);
    return out;
}

Result<CleanupReceipt> cleanup_receipt_from_json(Json const& value)
{
    common::StrictReader read(value, "cleanup receipt");
    CleanupReceipt r;
    auto schema = narrow_u8(read.unsigned_integer("schema"));
    r.operation = read.string("operation");
    r.generation = read.string("generation");
    r.owner_token = read.string("owner_token");
    r.plan_digest = read.string("plan_digest");
    r.action_snapshot_hash = read.string("action_snapshot_hash");
    r.terminal_sha256 = read.string("terminal_sha256");
    auto run = worker_receipt_from_json(read.any("runtime_worker"));
    auto recovery = worker_receipt_from_json(read.any("runtime_recovery_worker"));
    if (!read.finish() || !schema || !run || !recovery)
        return contract_failure();
    r.schema = *schema;
    r.runtime_worker = *run;
    r.runtime_recovery_worker = *recovery;
    return r;
}

}
