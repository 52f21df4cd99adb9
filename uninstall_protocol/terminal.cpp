#include "uninstall_protocol/terminal.h"

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/record_files.h"

namespace quillmere::uninstall_protocol {

using common::Json;

Result<Terminal> read_terminal_file(fs::path const& path)
{
    auto json = read_json(path);
    if (!json)
        return std::unexpected(json.error());
    return terminal_from_json(*json);
}

Result<ObjectIdentity> terminal_serialized_identity(fs::path const& path, Terminal const& terminal)
{
    auto json = terminal_to_json(terminal);
    if (!json)
        return std::unexpected(json.error());
    return serialized_identity(path, *json);
}

Result<CleanupReceipt> validate_cleanup_receipt(fs::path const& path, Request const& request, Lease const& lease,
                                                Terminal const& terminal)
{
    auto json = read_json(path);
    if (!json)
        return std::unexpected(json.error());
    auto receipt = cleanup_receipt_from_json(*json);
    if (!receipt)
        return contract_failure();
    if (!lease.cleanup_receipt_identity)
        return contract_failure();
    auto canonical = cleanup_receipt_to_json(*receipt);
    if (!canonical)
        return contract_failure();
    auto identity = serialized_identity(path, *canonical);
    if (!identity)
        return std::unexpected(identity.error());
    if (!(*identity == *lease.cleanup_receipt_identity))
        return contract_failure();
    if (receipt->schema != 3 || receipt->operation != kCleanupOperation || receipt->generation != request.generation
        || receipt->owner_token != request.owner_token || receipt->plan_digest != request.plan_digest
        || receipt->action_snapshot_hash != request.action_snapshot_hash)
        return contract_failure();
    auto digest = terminal_digest(terminal);
    if (!digest)
        return std::unexpected(digest.error());
    if (*digest != receipt->terminal_sha256)
        return contract_failure();
    std::pair<WorkerCleanupReceipt const*, ObjectIdentity const*> const copies[] = {
        { &receipt->runtime_worker, &request.runtime_worker },
        { &receipt->runtime_recovery_worker, &request.runtime_recovery_worker },
    };
    for (auto const& [stated, copy] : copies) {
        auto parent = copy->path.parent_path();
        if (parent.empty())
            return contract_failure();
        if (!(stated->worker_identity == *copy) || !same_path(stated->parent_path, parent)
            || !not_blank(stated->parent_identity) || !stated->absence_proved || !stated->parent_flush_completed)
            return contract_failure();
        auto exists = entry_exists(copy->path);
        if (!exists)
            return std::unexpected(exists.error());
        if (*exists)
            return contract_failure();
        auto folder = directory_identity(parent);
        if (!folder)
            return std::unexpected(folder.error());
        if (*folder != stated->parent_identity)
            return contract_failure();
    }
    return std::move(*receipt);
}

namespace {
bool status_agrees(Terminal const& terminal)
{
    if (!terminal.report.is_object())
        return false;
    auto it = terminal.report.find("status");
    if (it == terminal.report.end() || !it->is_string())
        return false;
    auto status = it->get<std::string>();
    switch (terminal.outcome) {
    case TerminalOutcome::Completed:
        return status == "clean";
    case TerminalOutcome::Cancelled:
        return status == "cancelled";
    case TerminalOutcome::NeedsAttention:
        return status == "partial" || status == "refused" || status == "mutation_exclusion_active"
            || status == "recovery_handoff_required";
    }
    return false;
}
}

Result<void> validate_terminal(ReportPaths const& paths, Terminal const& t)
{
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto journal = load_journal(paths);
    if (!journal)
        return std::unexpected(journal.error());
    bool agrees = status_agrees(t);
    for (auto const& record : journal->actions)
        for (auto const& child : record.children)
            if (child.state.kind == ChildState::SpawnIntent || child.state.kind == ChildState::Admitted)
                return contract_failure();
    if (t.schema != 3 || t.generation != request->generation || t.owner_token != request->owner_token
        || !(t.mode == request->mode) || t.plan_digest != request->plan_digest
        || t.action_snapshot_hash != request->action_snapshot_hash || t.journal_hash != journal->chain_head)
        return contract_failure();
    auto identity = serialized_identity(t.journal_identity.path, journal_to_json(*journal));
    if (!identity)
        return std::unexpected(identity.error());
    if (!(*identity == t.journal_identity))
        return contract_failure();
    if (!agrees)
        return contract_failure();
    if (t.self_removal != kSelfRemovalPending && !final_self_removal(t.self_removal))
        return contract_failure();
    if (t.completed_at_unix_ms < request->created_at_unix_ms)
        return contract_failure();
    if (t.outcome == TerminalOutcome::Completed)
        for (auto const& record : journal->actions)
            if (record.state != ActionState::Committed)
                return contract_failure();
    return {};
}

Result<std::optional<Terminal>> read_terminal(ReportPaths const& paths)
{
    auto present = platform::status_at_path_if_any(paths.result);
    if (!present)
        return contract_failure();
    if (!*present)
        return std::optional<Terminal>();
    auto published = read_terminal_file(paths.result);
    if (!published)
        return std::unexpected(published.error());
    if (auto ok = validate_terminal(paths, *published); !ok)
        return std::unexpected(ok.error());
    if (!final_self_removal(published->self_removal))
        return contract_failure();
    auto pending = read_terminal_file(paths.terminal_pending);
    if (!pending)
        return std::unexpected(pending.error());
    Terminal expected_pending = *published;
    expected_pending.self_removal = std::string(kSelfRemovalPending);
    if (!(*pending == expected_pending))
        return contract_failure();
    auto digest = terminal_digest(*published);
    if (!digest)
        return std::unexpected(digest.error());
    auto loaded = load_lease(paths);
    if (!loaded)
        return std::unexpected(loaded.error());
    if (*loaded) {
        auto const& lease = **loaded;
        if (lease.terminal_sha256 != *digest)
            return contract_failure();
        if (lease.stage == LeaseStage::TerminalPending) {
            auto request = load_request(paths);
            if (!request)
                return std::unexpected(request.error());
            auto receipt = validate_cleanup_receipt(paths.cleanup_receipt, *request, lease, *published);
            if (!receipt)
                return std::unexpected(receipt.error());
            return std::optional<Terminal>();
        }
        auto identity = terminal_serialized_identity(paths.result, *published);
        if (!identity)
            return std::unexpected(identity.error());
        if (!lease.terminal_identity || !(*lease.terminal_identity == *identity)
            || lease.stage != LeaseStage::TerminalPublished)
            return contract_failure();
        auto request = load_request(paths);
        if (!request)
            return std::unexpected(request.error());
        auto receipt = validate_cleanup_receipt(paths.cleanup_receipt, *request, lease, *published);
        if (!receipt)
            return std::unexpected(receipt.error());
        return std::optional<Terminal>(std::move(*published));
    }
    auto final = read_lease(paths.lease_final);
    if (!final)
        return std::unexpected(final.error());
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto journal_json = read_json(final->journal_identity.path);
    if (!journal_json)
        return std::unexpected(journal_json.error());
    auto journal = journal_from_json(*journal_json);
    if (!journal)
        return contract_failure();
    if (final->stage != LeaseStage::TerminalPublished || final->terminal_sha256 != *digest)
        return contract_failure();
    auto result_identity = terminal_serialized_identity(paths.result, *published);
    if (!result_identity)
        return std::unexpected(result_identity.error());
    auto pending_identity = terminal_serialized_identity(paths.terminal_pending, *pending);
    if (!pending_identity)
        return std::unexpected(pending_identity.error());
    auto request_json = request_to_json(*request);
    if (!request_json)
        return std::unexpected(request_json.error());
    auto request_identity = serialized_identity(paths.request, *request_json);
    if (!request_identity)
        return std::unexpected(request_identity.error());
    auto journal_identity = serialized_identity(final->journal_identity.path, journal_to_json(*journal));
    if (!journal_identity)
        return std::unexpected(journal_identity.error());
    if (!final->terminal_identity || !(*final->terminal_identity == *result_identity)
        || !final->terminal_pending_identity || !(*final->terminal_pending_identity == *pending_identity)
        || !(final->request_identity == *request_identity) || !(final->journal_identity == *journal_identity))
        return contract_failure();
    if (auto ok = validate_lease_for_request(*final, *request); !ok)
        return std::unexpected(ok.error());
    if (auto ok = validate_journal_for_request(*journal, *request); !ok)
        return std::unexpected(ok.error());
    auto receipt = validate_cleanup_receipt(paths.cleanup_receipt, *request, *final, *published);
    if (!receipt)
        return std::unexpected(receipt.error());
    return std::optional<Terminal>(std::move(*published));
}

}
