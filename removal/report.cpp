#include "removal/report.h"
#include "removal/legacy_report.h"
#include "removal/texts.h"
#include "removal/worker_signature.h"

#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"
#include "uninstall_protocol/closing.h"
#include "uninstall_protocol/launch.h"
#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/private_files.h"
#include "uninstall_protocol/terminal.h"
#include "platform/proc.h"
#include "common/text.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace quillmere::removal {

namespace fs = std::filesystem;
namespace up = uninstall_protocol;
using common::Json;

namespace {

constexpr char const* kContinuing =
    "Removal is continuing in the background. Its final report will be saved on this device.";
constexpr char const* kFinalizing = "Removal is finalizing its private worker cleanup on this device.";

std::unexpected<std::string> uncertain() { return std::unexpected(gateway_uncertain()); }

Json continuing_answer(up::ReportPaths const& paths, up::Request const& request, up::Lease const& lease,
                       bool finalizing_cleanup)
{
    struct stat info {};
    bool pending = ::stat(paths.terminal_pending.c_str(), &info) == 0;
    Json out = Json::object();
    out["status"] = finalizing_cleanup || pending ? "finalizing" : "accepted";
    out["state"] = "continuing";
    out["generation"] = request.generation;
    out["owner_token"] = request.owner_token;
    out["plan_digest"] = request.plan_digest;
    out["mutation_admission_locked"] = true;
    out["cancellation_available"] = !finalizing_cleanup
        && (lease.stage == up::LeaseStage::WorkerStarted || lease.stage == up::LeaseStage::Running);
    out["mode"] = std::string(request.mode.name());
    out["report_path"] = path_text(paths.result);
    out["deadline_unix_ms"] = request.deadline_unix_ms;
    out["message"] = finalizing_cleanup ? kFinalizing : kContinuing;
    return out;
}

std::string_view outcome_status(up::TerminalOutcome outcome)
{
    switch (outcome) {
    case up::TerminalOutcome::Completed:
        return "clean";
    case up::TerminalOutcome::Cancelled:
        return "cancelled";
    case up::TerminalOutcome::NeedsAttention:
        break;
    }
    return "partial";
}

std::expected<Json, std::string> final_report(up::ReportPaths const& paths, up::Request const& request,
                                              up::Terminal const& terminal)
{
    auto lease = up::load_lease(paths);
    if (!lease)
        return std::unexpected(lease.error());
    auto desktop_lease = gateway::inspect_active_mutation_lease(paths.runtime_root);
    if (!desktop_lease)
        return std::unexpected(desktop_lease.error());
    if (!terminal.report.is_object())
        return std::unexpected(gateway::kRemovalReportUnverified);
    Json out = terminal.report;
    out["status"] = std::string(outcome_status(terminal.outcome));
    out["generation"] = request.generation;
    out["owner_token"] = request.owner_token;
    out["plan_digest"] = request.plan_digest;
    out["mutation_admission_locked"] = lease->has_value() || desktop_lease->has_value();
    out["cancellation_available"] = false;
    out["report_path"] = path_text(paths.result);
    out["deadline_unix_ms"] = request.deadline_unix_ms;
    return out;
}

// The copy a resumed worker runs from: the worker copy while it is still
// exactly what was recorded, else the recovery copy.
std::optional<up::ObjectIdentity> usable_copy(up::Request const& request)
{
    for (auto const* copy : { &request.runtime_worker, &request.runtime_recovery_worker })
        if (auto matches = up::exact_object_matches(*copy); matches && *matches)
            return *copy;
    return std::nullopt;
}

// Another reader may have resumed the removal a moment before us: that is
// no failure as long as a worker now runs for it, or it has finished.
std::expected<void, std::string> lost_resume(up::ReportPaths const& paths, up::Request const& request,
                                             std::string recording_error)
{
    auto terminal = up::read_terminal(paths);
    if (!terminal)
        return std::unexpected(terminal.error());
    if (*terminal)
        return {};
    auto lease = up::load_lease(paths);
    if (!lease)
        return std::unexpected(lease.error());
    if (!*lease)
        return std::unexpected(std::move(recording_error));
    if ((*lease)->generation != request.generation || (*lease)->owner_token != request.owner_token)
        return std::unexpected(std::move(recording_error));
    auto alive = controlled_worker_process_is_alive(**lease);
    if (!alive)
        return std::unexpected(alive.error());
    if (!*alive)
        return std::unexpected(std::move(recording_error));
    return {};
}

}

std::string path_text(fs::path const& path) { return common::replace_invalid_utf8(path.native()); }

void install_removal_readers()
{
    gateway::install_removal_services(gateway::RemovalServices {
        .controlled_uninstall_report = [](gateway::ReportPaths const& found) -> std::expected<Json, std::string> {
            auto paths = up::ReportPaths::from_result(found.result);
            if (!paths)
                return std::unexpected(paths.error());
            return controlled_uninstall_report(*paths);
        },
        .uninstall_report = [](fs::path const& path) { return uninstall_report(path); },
    });
}

std::expected<std::optional<up::ReportPaths>, std::string> controlled_report_paths(fs::path const& report_path)
{
    auto found = gateway::controlled_report_paths(report_path);
    if (!found)
        return std::unexpected(found.error());
    if (!*found)
        return std::optional<up::ReportPaths>();
    auto paths = up::ReportPaths::from_result((*found)->result);
    if (!paths)
        return std::unexpected(gateway::kRemovalReportUnverified);
    return std::optional(std::move(*paths));
}

std::expected<bool, std::string> controlled_worker_process_is_alive(up::Lease const& lease)
{
    if (!lease.worker_pid || !lease.worker_start_identity)
        return false;
    auto identity = up::process_start_identity(*lease.worker_pid);
    if (!identity)
        return uncertain();
    if (!*identity || **identity != *lease.worker_start_identity)
        return false;
    // A worker that has ended but is not yet reaped is no longer working.
    return !platform::process_is_zombie(static_cast<pid_t>(*lease.worker_pid));
}

std::expected<bool, std::string> controlled_launch_in_progress(up::ReportPaths const& paths, up::Lease const& lease)
{
    if (lease.stage != up::LeaseStage::Prepared && lease.stage != up::LeaseStage::WorkerSpawned)
        return false;
    auto binding = gateway::inspect_active_mutation_lease(paths.runtime_root);
    if (!binding)
        return std::unexpected(binding.error());
    if (!*binding || (*binding)->generation != lease.generation || (*binding)->owner_token != lease.owner_token)
        return false;
    auto writer = gateway::detached_process_start_identity((*binding)->desktop_pid);
    if (!writer)
        return std::unexpected(writer.error());
    return *writer && **writer == (*binding)->desktop_start_identity;
}

std::expected<void, std::string> reconcile_or_resume_controlled_worker(up::ReportPaths const& paths,
                                                                       up::Request const& request)
{
    auto lease = up::load_lease(paths);
    if (!lease)
        return std::unexpected(lease.error());
    if (!*lease)
        return {};
    auto alive = controlled_worker_process_is_alive(**lease);
    if (!alive)
        return std::unexpected(alive.error());
    if (*alive)
        return {};
    // Until its worker reports its start, a removal belongs to the launch
    // that prepared it: a worker started here meanwhile would take the lease
    // from under that launch, which then fails while our worker runs on.
    auto launching = controlled_launch_in_progress(paths, **lease);
    if (!launching)
        return std::unexpected(launching.error());
    if (*launching)
        return {};
    // The worker may have moved on in its last moments before it ended; once
    // it is gone the log no longer changes, so decide on a fresh read.
    lease = up::load_lease(paths);
    if (!lease)
        return std::unexpected(lease.error());
    if (!*lease)
        return {};
    // Another reader may have resumed it between the two reads.
    alive = controlled_worker_process_is_alive(**lease);
    if (!alive)
        return std::unexpected(alive.error());
    if (*alive)
        return {};
    auto copy = usable_copy(request);
    if (!copy) {
        // The worker removes both copies once its outcome is fixed. Ended
        // before it published, it can never run again: its outcome is
        // published here instead, and the report reads on from there.
        if ((*lease)->stage == up::LeaseStage::TerminalPending) {
            if (auto published = up::publish_abandoned_terminal(paths); !published)
                return std::unexpected(published.error());
            return {};
        }
        // Otherwise only a published, releasable removal may be without them.
        if ((*lease)->stage != up::LeaseStage::TerminalPublished)
            return uncertain();
        auto terminal = up::read_terminal(paths);
        if (!terminal)
            return std::unexpected(terminal.error());
        if (!*terminal)
            return uncertain();
        auto releases = up::terminal_releases_leases(paths, **terminal);
        if (!releases)
            return std::unexpected(releases.error());
        if (!*releases)
            return uncertain();
        if (auto released = up::publish_terminal_and_release(paths, **terminal); !released)
            return std::unexpected(released.error());
        return {};
    }
    auto fresh = up::private_object_identity(copy->path, copy->sha256);
    if (!fresh || !(*fresh == *copy) || fresh->platform_identity != copy->platform_identity)
        return uncertain();
    if (auto signed_ok = verify_controlled_worker_signature(copy->path); !signed_ok)
        return std::unexpected(signed_ok.error());
    auto resumed = up::resume_worker_from(paths, **lease, *copy);
    if (!resumed) {
        if (resumed.error().recording_refused)
            return lost_resume(paths, request, resumed.error().text);
        return std::unexpected(resumed.error().text);
    }
    return {};
}

namespace {

// A worker that is writing its last records can be seen half-way (a result
// whose lease line is not written yet): while it still runs, a failed read
// is read again shortly, and once it has ended the files stand still.
bool worker_still_running(up::ReportPaths const& paths)
{
    auto lease = up::load_lease_before(paths, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    if (!lease || !*lease)
        return false;
    auto alive = controlled_worker_process_is_alive(**lease);
    return alive && *alive;
}

std::expected<Json, std::string> controlled_report_once(up::ReportPaths const& paths);

}

std::expected<Json, std::string> controlled_uninstall_report(up::ReportPaths const& paths)
{
    auto report = controlled_report_once(paths);
    for (int attempt = 0; !report && attempt < 50; ++attempt) {
        bool running = worker_still_running(paths);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        report = controlled_report_once(paths);
        if (!running)
            break;
    }
    return report;
}

namespace {

std::expected<Json, std::string> controlled_report_once(up::ReportPaths const& paths)
{
    auto request = up::load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    auto terminal = up::read_terminal(paths);
    if (!terminal)
        return std::unexpected(terminal.error());
    if (!*terminal) {
        if (auto kept = reconcile_or_resume_controlled_worker(paths, *request); !kept)
            return std::unexpected(kept.error());
        // The reconciliation may have published the outcome of a worker that
        // ended in its last steps: then that result is the answer.
        terminal = up::read_terminal(paths);
        if (!terminal)
            return std::unexpected(terminal.error());
        if (*terminal)
            return controlled_report_once(paths);
        auto lease = up::load_lease(paths);
        if (!lease)
            return std::unexpected(lease.error());
        if (*lease)
            return continuing_answer(paths, *request, **lease, false);
        // The worker may have published and been released between our two
        // reads; only a log finalised without any result is uncertain.
        terminal = up::read_terminal(paths);
        if (!terminal)
            return std::unexpected(terminal.error());
        if (!*terminal)
            return uncertain();
        return final_report(paths, *request, **terminal);
    }
    auto lease = up::load_lease(paths);
    if (!lease)
        return std::unexpected(lease.error());
    if (*lease) {
        auto releases = up::terminal_releases_leases(paths, **terminal);
        if (!releases)
            return std::unexpected(releases.error());
        if (*releases) {
            if (auto kept = reconcile_or_resume_controlled_worker(paths, *request); !kept)
                return std::unexpected(kept.error());
            auto again = up::load_lease(paths);
            if (!again)
                return std::unexpected(again.error());
            if (*again)
                return continuing_answer(paths, *request, **again, true);
        }
    }
    return final_report(paths, *request, **terminal);
}

}

std::expected<Json, std::string> uninstall_report(fs::path const& report_path)
{
    auto controlled = controlled_report_paths(report_path);
    if (!controlled)
        return std::unexpected(controlled.error());
    if (*controlled)
        return controlled_uninstall_report(**controlled);
    return legacy_uninstall_report(report_path);
}

std::expected<Json, std::string> uninstall_report_for_generation(std::string const& report_path,
                                                                 std::string const& expected_generation)
{
    if (!common::is_hex(expected_generation, 32))
        return std::unexpected(gateway::kRemovalReportUnverified);
    auto report = uninstall_report(fs::path(report_path));
    if (!report)
        return report;
    auto generation = common::string_at(*report, "generation");
    if (!generation || *generation != expected_generation)
        return std::unexpected(gateway::kRemovalReportUnverified);
    return report;
}

}
