// The end of a removal: whether its published record lets the leases go,
// and the publication that renames the ready record and closes the log.

#include "uninstall_protocol/terminal.h"

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/record_files.h"

namespace quillmere::uninstall_protocol {

using common::Json;

namespace {

std::optional<std::string> text_member(Json const& object, char const* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Json const* failures_of(Json const& report)
{
    if (!report.is_object())
        return nullptr;
    auto it = report.find("failures");
    if (it == report.end() || !it->is_array())
        return nullptr;
    return &*it;
}

bool untouched(ActionRecord const& r)
{
    return r.state == ActionState::Pending && r.children.empty() && !r.precondition && !r.postcondition && !r.detail;
}

bool is_recognised_text(std::string_view text)
{
    using namespace journal_texts;
    return text == kAppStillOpen || text == kOrvikLeftRunning || text == kOrvikRunningDataKept
        || text == kOrvikRunningUnknown || text == kOrvikFolderUnchecked || text == kProgramPutBack;
}

// Applies, does not apply, or an error.
Result<bool> expired_window_ending(ReportPaths const& paths, Terminal const& terminal)
{
    auto const* failures = failures_of(terminal.report);
    if (!failures || text_member(terminal.report, "status") != std::optional<std::string>("refused")
        || failures->size() != 1)
        return false;
    auto const& only = (*failures)[0];
    if (text_member(only, "category") != std::optional<std::string>("safety")
        || text_member(only, "label") != std::optional<std::string>("Safety check")
        || text_member(only, "item") != std::optional<std::string>("Removal request")
        || text_member(only, "error")
            != std::optional<std::string>("the saved removal window expired before the next effect"))
        return false;
    auto published = read_terminal(paths);
    if (!published)
        return std::unexpected(published.error());
    if (!*published || !(**published == terminal))
        return false;
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    if (!(request->mode == Mode { Mode::Remove }) || terminal.completed_at_unix_ms < request->deadline_unix_ms)
        return false;
    auto loaded = load_lease(paths);
    if (!loaded)
        return std::unexpected(loaded.error());
    Lease lease;
    if (*loaded) {
        lease = **loaded;
    } else {
        auto final = read_lease(paths.lease_final);
        if (!final)
            return std::unexpected(final.error());
        lease = *final;
    }
    if (!lease.worker_pid || !lease.worker_start_identity)
        return false;
    auto retired = process_has_retired(static_cast<std::int32_t>(*lease.worker_pid), *lease.worker_start_identity);
    if (!retired)
        return std::unexpected(retired.error());
    if (!*retired)
        return false;
    auto journal = load_journal(paths);
    if (!journal)
        return std::unexpected(journal.error());
    bool seen_pending = false;
    for (auto const& r : journal->actions) {
        if (r.state == ActionState::Pending) {
            if (!untouched(r))
                return false;
            seen_pending = true;
            continue;
        }
        if (r.state != ActionState::Committed || seen_pending)
            return false;
        for (auto const& child : r.children) {
            if (child.state.kind == ChildState::NeverAdmitted)
                continue;
            if (!child.start_identity || !child.pid
                || (child.state.kind != ChildState::Completed && child.state.kind != ChildState::Signalled
                    && child.state.kind != ChildState::RetiredUnknown))
                return false;
            auto gone = process_has_retired(static_cast<std::int32_t>(*child.pid), *child.start_identity);
            if (!gone)
                return std::unexpected(gone.error());
            if (!*gone)
                return false;
        }
    }
    return true;
}

}

std::vector<std::string> program_files_put_back(Json const& report)
{
    std::vector<std::string> out;
    auto const* failures = failures_of(report);
    if (!failures)
        return out;
    for (auto const& element : *failures)
        if (text_member(element, "error") == std::optional<std::string>(journal_texts::kProgramPutBack))
            out.push_back(text_member(element, "item").value_or(""));
    return out;
}

Result<bool> terminal_releases_leases(ReportPaths const& paths, Terminal const& terminal)
{
    if (terminal.outcome != TerminalOutcome::NeedsAttention)
        return true;
    auto expired = expired_window_ending(paths, terminal);
    if (!expired)
        return std::unexpected(expired.error());
    if (*expired)
        return true;
    auto const* failures = failures_of(terminal.report);
    if (failures && !failures->empty()) {
        bool all_admin = true;
        for (auto const& element : *failures)
            all_admin = all_admin && text_member(element, "category") == std::optional<std::string>("needs_administrator");
        if (all_admin) {
            auto journal = load_journal(paths);
            if (!journal)
                return std::unexpected(journal.error());
            for (auto const& r : journal->actions)
                if (!untouched(r))
                    return false;
            return true;
        }
    }
    if (!failures || failures->empty())
        return false;
    for (auto const& element : *failures) {
        auto category = text_member(element, "category");
        auto error = text_member(element, "error");
        bool known = category == std::optional<std::string>("integration_check")
            || category == std::optional<std::string>("orvik_list_after_removal")
            || (error && is_recognised_text(*error));
        if (!known)
            return false;
    }
    auto journal = load_journal(paths);
    if (!journal)
        return std::unexpected(journal.error());
    auto put_back = program_files_put_back(terminal.report);
    std::vector<std::string> folders;
    for (auto const& element : *failures)
        if (text_member(element, "category") == std::optional<std::string>("orvik_list_after_removal"))
            folders.push_back(text_member(element, "item").value_or(""));
    auto has_action = [&](std::string const& item, ActionKind kind) {
        if (item.empty())
            return false;
        for (auto const& r : journal->actions)
            if (r.spec.kind == kind && r.state == ActionState::Committed && r.children.empty() && r.spec.target == item)
                return true;
        return false;
    };
    for (auto const& item : folders)
        if (!has_action(item, ActionKind::RemoveDirectory))
            return false;
    for (auto const& item : put_back)
        if (!has_action(item, ActionKind::RemoveFile))
            return false;
    if (journal_effects_are_settled(*journal))
        return true;
    if (!folders.empty() || !put_back.empty()) {
        for (auto const& r : journal->actions)
            if (r.state != ActionState::Committed)
                return false;
        return true;
    }
    return false;
}

Result<void> worker_copies_absent(Request const& request)
{
    for (auto const* copy : { &request.runtime_worker.path, &request.runtime_recovery_worker.path }) {
        auto exists = entry_exists(*copy);
        if (!exists)
            return std::unexpected(exists.error());
        if (*exists)
            return contract_failure();
    }
    return {};
}

Result<Terminal> publish_terminal(ReportPaths const& paths, Terminal const& expected, bool release)
{
    if (!final_self_removal(expected.self_removal))
        return contract_failure();
    auto guard = update_guard(paths);
    if (!guard)
        return std::unexpected(guard.error());
    if (auto ok = validate_terminal(paths, expected); !ok)
        return std::unexpected(ok.error());
    auto request = load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto lease = read_lease(paths.lease);
    if (!lease)
        return std::unexpected(lease.error());
    if (auto ok = validate_lease_for_request(*lease, *request); !ok)
        return std::unexpected(ok.error());
    auto pending = read_terminal_file(paths.terminal_pending);
    if (!pending)
        return std::unexpected(pending.error());
    Terminal expected_pending = expected;
    expected_pending.self_removal = std::string(kSelfRemovalPending);
    auto digest = terminal_digest(expected);
    if (!digest)
        return std::unexpected(digest.error());
    if (!(*pending == expected_pending) || lease->terminal_sha256 != *digest)
        return contract_failure();
    auto pending_identity = terminal_serialized_identity(paths.terminal_pending, *pending);
    if (!pending_identity)
        return std::unexpected(pending_identity.error());
    if (!lease->terminal_pending_identity || !(*lease->terminal_pending_identity == *pending_identity))
        return contract_failure();
    if (lease->stage != LeaseStage::TerminalPending && lease->stage != LeaseStage::TerminalPublished)
        return contract_failure();
    auto receipt = validate_cleanup_receipt(paths.cleanup_receipt, *request, *lease, expected);
    if (!receipt)
        return std::unexpected(receipt.error());
    Lease current = *lease;
    if (lease->stage == LeaseStage::TerminalPending) {
        if (!lease->terminal_ready_identity)
            return contract_failure();
        auto const ready = *lease->terminal_ready_identity;
        auto ready_there = platform::status_at_path_if_any(paths.terminal_ready);
        auto result_there = platform::status_at_path_if_any(paths.result);
        if (!ready_there || !result_there)
            return contract_failure();
        if (*ready_there && !*result_there) {
            auto at_ready = private_object_identity(paths.terminal_ready, ready.sha256);
            if (!at_ready)
                return std::unexpected(at_ready.error());
            if (!(*at_ready == ready))
                return contract_failure();
            if (auto ok = move_no_replace(paths.terminal_ready, paths.result); !ok)
                return std::unexpected(ok.error());
        } else if (*ready_there || !*result_there) {
            return contract_failure();
        }
        auto result_identity = private_object_identity(paths.result, ready.sha256);
        if (!result_identity)
            return std::unexpected(result_identity.error());
        if (!same_native_object(*result_identity, ready))
            return contract_failure();
        Lease next = *lease;
        next.stage = LeaseStage::TerminalPublished;
        next.terminal_ready_identity.reset();
        next.terminal_identity = *result_identity;
        if (auto ok = validate_lease_for_request(next, *request); !ok)
            return std::unexpected(ok.error());
        if (auto ok = append_lease_transition(paths.lease, *lease, next); !ok)
            return std::unexpected(ok.error());
        current = next;
    } else {
        auto result = read_terminal_file(paths.result);
        if (!result)
            return std::unexpected(result.error());
        if (!(*result == expected))
            return contract_failure();
        auto identity = terminal_serialized_identity(paths.result, *result);
        if (!identity)
            return std::unexpected(identity.error());
        if (!lease->terminal_identity || !(*lease->terminal_identity == *identity))
            return contract_failure();
    }
    if (release) {
        if (auto gone = worker_copies_absent(*request); !gone)
            return std::unexpected(gone.error());
        if (auto ok = release_legacy_desktop_lease(paths.runtime_root, current); !ok)
            return std::unexpected(ok.error());
        if (auto ok = move_no_replace(paths.lease, paths.lease_final); !ok)
            return std::unexpected(ok.error());
        {
            auto final = open_private_file(paths.lease_final, false);
            if (!final)
                return std::unexpected(final.error());
            auto identity = file_handle_identity(final->get());
            if (!identity || *identity != request->lease_platform_identity)
                return contract_failure();
        }
        if (auto ok = sync_directory(paths.directory); !ok)
            return std::unexpected(ok.error());
    }
    return read_terminal_file(paths.result);
}

Result<Terminal> publish_terminal_and_release(ReportPaths const& paths, Terminal const& expected)
{
    auto releases = terminal_releases_leases(paths, expected);
    if (!releases)
        return std::unexpected(releases.error());
    if (!*releases)
        return contract_failure();
    auto loaded = load_lease(paths);
    if (!loaded)
        return std::unexpected(loaded.error());
    if (!*loaded) {
        auto published = read_terminal(paths);
        if (!published)
            return std::unexpected(published.error());
        if (!*published || !(**published == expected))
            return contract_failure();
        return expected;
    }
    if ((*loaded)->stage != LeaseStage::TerminalPending && (*loaded)->stage != LeaseStage::TerminalPublished)
        return contract_failure();
    return publish_terminal(paths, expected, true);
}

}
