/*
 * Tells whether a removal is pending, records a request to cancel one, and acknowledges a finished
 * one. The pending lookup asks the active mutation lease first; it turns to the removal folders
 * only when there is no lease or the lease proved stale and was released. Cancel and acknowledge
 * instead take a report path with the identity the caller expects, and refuse when the saved
 * removal differs. On a given path, controlled_report_paths decides the route: a value means a
 * bundle with its own request, an empty value the older desktop's layout. Nothing is kept in
 * memory between calls, so each answer comes from what is saved at that moment.
 */
#include "removal/follow.h"
#include "removal/legacy_report.h"
#include "removal/report.h"
#include "removal/texts.h"

#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"
#include "uninstall_protocol/desktop_ops.h"
#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/terminal.h"
#include "common/text.h"

#include <algorithm>

namespace quillmere::removal {

namespace fs = std::filesystem;
namespace up = uninstall_protocol;
using common::Json;

namespace {

constexpr char const* kCancelRecorded = "Quillmere will stop after the current removal step has a saved result.";
constexpr char const* kStillRunningStaysOpen = "Removal is still running. Quillmere will stay open.";
constexpr char const* kNoLongerCurrent = "Removal is no longer the current device change. Quillmere will stay open.";
constexpr char const* kNeedsAttention = "Removal needs attention before Quillmere can start another device change.";

// Finished takes two facts: the status "clean" and an admission lock that is present and false. A
// report without the lock field is not clean, so an incomplete report cannot pass for a finished
// removal.
bool clean(Json const& report)
{
    auto status = common::string_at(report, "status");
    auto locked = common::bool_at(report, "mutation_admission_locked");
    return status && *status == "clean" && locked && !*locked;
}

// The caller decides what an absent field means. For the admission lock, lease_pending passes
// true, since a lease is still held, while the folder lookup passes false.
bool flag(Json const& report, char const* key, bool missing)
{
    return common::bool_at(report, key).value_or(missing);
}

// 0 stands for "no deadline known" and is also the answer for a negative number, a fraction or a
// text. A Json value built from a signed int fails this test too, even when it is positive.
std::uint64_t deadline(Json const& report)
{
    auto found = report.find("deadline_unix_ms");
    if (found != report.end() && found->is_number_unsigned())
        return found->get<std::uint64_t>();
    return 0;
}

// Strict order for picking the newest removal. The tie-breakers make the choice independent of the
// order in which the folders were listed.
bool after(ValidatedCandidate const& a, ValidatedCandidate const& b)
{
    if (a.created_at_unix_ms != b.created_at_unix_ms)
        return a.created_at_unix_ms > b.created_at_unix_ms;
    // With equal times the path that sorts later wins, which is why b is passed before a. Paths
    // compare component by component: "a/x" sorts before "a-b/x", although as plain text it would
    // come after it.
    if (!up::same_path(a.result, b.result))
        return std::lexicographical_compare(b.result.begin(), b.result.end(), a.result.begin(), a.result.end(),
                                            [](fs::path const& x, fs::path const& y) { return x.native() < y.native(); });
    return a.generation > b.generation;
}

// Identity and path come from the lease, the changing facts from the report. pending_for_lease
// calls carries_identity first, so the two are known to describe the same removal.
Json lease_pending(gateway::MutationLeaseBinding const& lease, Json const& report)
{
    Json out = Json::object();
    out["status"] = "pending";
    out["generation"] = lease.generation;
    out["owner_token"] = lease.owner_token;
    out["plan_digest"] = lease.plan_digest;
    out["mutation_admission_locked"] = flag(report, "mutation_admission_locked", true);
    out["cancellation_available"] = flag(report, "cancellation_available", false);
    out["report_path"] = lease.report_path.native();
    out["deadline_unix_ms"] = deadline(report);
    return out;
}

// The answer for a lease that has no report to go with it and was not released. Everything comes
// from the lease: the lock stays on, cancelling is not offered, and the deadline is 0.
Json needs_attention(gateway::MutationLeaseBinding const& lease)
{
    Json out = Json::object();
    out["status"] = "pending";
    out["state"] = "needs_attention";
    out["generation"] = lease.generation;
    out["owner_token"] = lease.owner_token;
    out["plan_digest"] = lease.plan_digest;
    out["mutation_admission_locked"] = true;
    out["cancellation_available"] = false;
    out["report_path"] = lease.report_path.native();
    out["deadline_unix_ms"] = 0;
    out["message"] = kNeedsAttention;
    return out;
}

// string_at yields an optional, so an absent field is unequal to the lease's value and fails the
// match. Replacing it by an empty default would blur that difference.
bool carries_identity(Json const& report, gateway::MutationLeaseBinding const& lease)
{
    return common::string_at(report, "generation") == lease.generation
        && common::string_at(report, "owner_token") == lease.owner_token
        && common::string_at(report, "plan_digest") == lease.plan_digest;
}

// The pending answer for the removal the lease names; nullopt when the lease
// proved stale and was released, so no removal holds the desktop any more.
std::expected<std::optional<Json>, std::string> pending_for_lease(fs::path const& root,
                                                                  gateway::MutationLeaseBinding const& lease)
{
    // The path goes into a JSON answer, and JSON text must be valid UTF-8, so other bytes are
    // refused before anything is looked up or settled.
    if (!common::is_valid_utf8(lease.report_path.native()))
        return std::unexpected(gateway_uncertain());
    auto controlled = controlled_report_paths(lease.report_path);
    if (!controlled)
        return std::unexpected(controlled.error());
    auto gateway_paths = gateway::ReportPaths::from_result(lease.report_path);
    // A bundle can exist although its lease log was never begun. Such a lease is handled like one
    // that names no bundle.
    bool never_begun = *controlled && gateway_paths && gateway::lease_log_never_begun(*gateway_paths);
    if (!*controlled || never_begun) {
        auto folder = lease.report_path.parent_path();
        if (folder.empty())
            return std::unexpected(gateway_uncertain());
        // For a log never begun the answer is already "no metadata", and the disk is not asked.
        // Otherwise metadata.json beside the result marks an older desktop's removal, whose report
        // is read further down; only without it is the lease settled as unstarted.
        auto metadata = never_begun ? std::expected<bool, std::string>(false)
                                    : gateway::path_exists_no_follow(folder / "metadata.json");
        if (!metadata)
            return std::unexpected(metadata.error());
        if (!*metadata) {
            auto settled = gateway::settle_unstarted_removal_lease(root, lease);
            if (!settled)
                return std::unexpected(settled.error());
            // The empty optional tells the caller to go on to the folders. It is not the same as
            // the "none" object below, which ends the lookup.
            if (*settled == gateway::UnstartedRemovalLease::Released)
                return std::optional<Json>();
            return std::optional<Json>(needs_attention(lease));
        }
    }
    auto report = uninstall_report(lease.report_path);
    if (!report)
        return std::unexpected(report.error());
    // A report of some other removal is an error rather than "none", because the lease is still
    // held and its own removal remains unknown.
    if (!carries_identity(*report, lease))
        return std::unexpected(gateway_uncertain());
    // An explicit "none" ends the lookup here, so the older folders are not searched while the
    // lease names a finished removal.
    if (clean(*report))
        return std::optional<Json>(Json { { "status", "none" } });
    return std::optional<Json>(lease_pending(lease, *report));
}

}

std::expected<Json, std::string> cancel_uninstall_generation(std::string const& report_path,
                                                             std::string const& expected_generation,
                                                             std::string const& expected_owner_token,
                                                             std::string const& expected_plan_digest)
{
    // A malformed identity is refused before any path is examined, and so before the older
    // layout's cancel can be reached.
    if (!common::is_hex(expected_generation, 32) || !common::is_hex(expected_owner_token, 32)
        || !common::is_hex(expected_plan_digest, 64))
        return std::unexpected(kCancelUnverified);
    auto controlled = controlled_report_paths(fs::path(report_path));
    if (!controlled)
        return std::unexpected(controlled.error());
    if (!*controlled)
        return cancel_legacy_generation(fs::path(report_path), expected_generation, expected_owner_token,
                                        expected_plan_digest);
    auto const& paths = **controlled;
    auto request = up::load_request(paths);
    if (!request)
        return std::unexpected(request.error());
    // All three values must match the saved request, so a cancel meant for one removal cannot stop
    // another one found at the same path.
    if (request->generation != expected_generation || request->owner_token != expected_owner_token
        || request->plan_digest != expected_plan_digest)
        return std::unexpected(kNotSameChange);
    // The result is looked for before the cancel is recorded. A removal that has already ended
    // gets its final report back unchanged, and no request is made for it.
    auto terminal = up::read_terminal(paths);
    if (!terminal)
        return std::unexpected(terminal.error());
    if (*terminal)
        return controlled_uninstall_report(paths);
    if (auto recorded = up::request_cancel(paths, *request); !recorded)
        return std::unexpected(recorded.error());
    // The cancel is already recorded at this point, so an error from reading the report does not
    // mean the request was lost. Status and message are replaced only in the returned copy.
    auto report = controlled_uninstall_report(paths);
    if (!report)
        return report;
    (*report)["status"] = "cancel_requested";
    (*report)["message"] = kCancelRecorded;
    return report;
}

namespace {

// A removal that proves real: a bundle with its request, or an older
// desktop's folder with its metadata.
std::optional<ValidatedCandidate> validated_candidate(fs::path const& candidate)
{
    // nullopt here means "skip this folder", not a failure: one folder that cannot be used must
    // not hide the others from the search.
    if (!common::is_valid_utf8(candidate.native()))
        return std::nullopt;
    // Unlike in the calls that take a report path, an error is not passed on. The candidate falls
    // through to the check for the older layout and is dropped if that fails too.
    auto controlled = controlled_report_paths(candidate);
    if (controlled && *controlled) {
        auto const& paths = **controlled;
        auto request = up::load_request(paths);
        if (!request)
            return std::nullopt;
        auto terminal = up::read_terminal(paths);
        // A result that cannot be read counts as not ended, so the candidate must then be vouched
        // for by the lease.
        bool ended = terminal && *terminal;
        if (!ended) {
            // No result yet: it counts only while the desktop lease still
            // names it (a launch given up before its worker started leaves a
            // bundle that never became a removal).
            auto lease = up::load_lease(paths);
            if (!lease || !*lease || !up::validate_legacy_desktop_admission(paths.runtime_root, **lease))
                return std::nullopt;
        }
        return ValidatedCandidate { request->created_at_unix_ms, paths.result, request->generation };
    }
    if (auto legacy = legacy_candidate(candidate))
        return ValidatedCandidate { legacy->created_at_unix_ms, candidate, legacy->generation };
    return std::nullopt;
}

}

// Empty when the list is empty or no folder in it proves real; callers must allow for both.
std::optional<ValidatedCandidate>
newest_uninstall_report_candidate(std::vector<gateway::RemovalFolderCandidate> candidates)
{
    // Every folder is read: a removal's recorded creation time is what
    // decides, and a folder's own time says nothing about it once a clock
    // was stepped back or the folder was restored from a copy.
    std::optional<ValidatedCandidate> newest;
    for (auto const& timed : candidates) {
        auto found = validated_candidate(timed.result);
        // `after` is strict, so a candidate equal to the one held does not replace it.
        if (found && (!newest || after(*found, *newest)))
            newest = std::move(found);
    }
    return newest;
}

std::expected<Json, std::string> pending_uninstall_report_at_root(fs::path const& root)
{
    auto lease = gateway::inspect_active_mutation_lease(root);
    if (!lease)
        return std::unexpected(lease.error());
    // While the lease gives an answer, "none" included, no folder is consulted, however new it is.
    // An error from the lease also ends the lookup instead of falling back to the folders.
    if (*lease) {
        auto pending = pending_for_lease(root, **lease);
        if (!pending)
            return std::unexpected(pending.error());
        if (*pending)
            return std::move(**pending);
    }
    auto candidates = gateway::removal_folder_candidates_at_root(root);
    if (!candidates)
        return std::unexpected(candidates.error());
    auto found = newest_uninstall_report_candidate(std::move(*candidates));
    if (!found)
        return Json { { "status", "none" } };
    auto const& newest = *found;
    // validated_candidate checked the path it was given, but for a bundle the result path comes
    // from controlled_report_paths. It is therefore checked again before it enters the answer.
    if (!common::is_valid_utf8(newest.result.native()))
        return std::unexpected(gateway::kSavedReportUnchecked);
    auto report = uninstall_report(newest.result);
    if (!report)
        return report;
    // Only the newest removal counts: once it is clean the answer is "none", even if an older
    // folder holds a report that is not.
    if (clean(*report))
        return Json { { "status", "none" } };
    Json out = Json::object();
    out["status"] = "pending";
    // No lease supplies the identity on this route, so it is taken from the report, and an absent
    // value becomes an empty text instead of an error.
    for (auto const* key : { "generation", "owner_token", "plan_digest" })
        out[key] = common::string_at(*report, key).value_or("");
    out["mutation_admission_locked"] = flag(*report, "mutation_admission_locked", false);
    out["cancellation_available"] = flag(*report, "cancellation_available", false);
    out["report_path"] = newest.result.native();
    out["deadline_unix_ms"] = deadline(*report);
    return out;
}

namespace {

// Only the newest removal that proves real can be acknowledged; its report
// must be clean.
std::expected<Json, std::string> acknowledge_legacy_exit(std::string const& report_path,
                                                         std::string const& expected_generation)
{
    auto root = gateway::canonical_mutation_runtime_root();
    if (!root)
        return std::unexpected(root.error());
    auto candidates = gateway::removal_folder_candidates_at_root(*root);
    if (!candidates)
        return std::unexpected(candidates.error());
    auto report = uninstall_report_for_generation(report_path, expected_generation);
    if (!report)
        return report;
    // The caller's path is resolved to the removal's own result path, so that the comparison with
    // the newest candidate does not depend on how the caller wrote it.
    auto paths = detached_uninstall_paths_from_result(fs::path(report_path));
    if (!paths)
        return std::unexpected(paths.error());
    auto newest = newest_uninstall_report_candidate(std::move(*candidates));
    // A matching report is not enough. If a newer removal exists, or none proves real, the
    // acknowledgement is refused and Quillmere stays open.
    if (!newest || !up::same_path(newest->result, paths->result) || newest->generation != expected_generation)
        return std::unexpected(kNoLongerCurrent);
    if (common::string_at(*report, "status") != "clean")
        return std::unexpected(kStillRunningStaysOpen);
    Json out = Json::object();
    out["status"] = "acknowledged";
    out["generation"] = expected_generation;
    out["report_path"] = report_path;
    return out;
}

}

// Saves nothing itself: it confirms that the named removal is finished, or gives the text
// explaining why Quillmere stays open.
std::expected<Json, std::string> acknowledge_uninstall_exit(std::string const& report_path,
                                                            std::string const& expected_generation)
{
    auto controlled = controlled_report_paths(fs::path(report_path));
    if (!controlled)
        return std::unexpected(controlled.error());
    if (!*controlled)
        return acknowledge_legacy_exit(report_path, expected_generation);
    auto report = uninstall_report_for_generation(report_path, expected_generation);
    if (!report)
        return report;
    // Any other state is refused here, including a "clean" status with the admission lock still
    // on.
    if (!clean(*report))
        return std::unexpected(kStillRunningStaysOpen);
    Json out = Json::object();
    out["status"] = "acknowledged";
    out["generation"] = expected_generation;
    // Reports the bundle's resolved result path, whereas the answer for the older layout repeats
    // the caller's text.
    out["report_path"] = path_text((*controlled)->result);
    return out;
}

}
