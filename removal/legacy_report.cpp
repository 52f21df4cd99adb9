/*
 * Works out how a removal started by an older desktop stands, from the path of its result.json. A
 * report or a cancellation derives the sibling files from that path, checks their kind, owner and
 * mode, and only then parses the metadata that the other records are matched against. Nothing is
 * kept in memory between calls: the folder, the helper processes and the mutation lease hold the
 * state. While a helper may still act, a report keeps the change locked. Once the removal is
 * quiet, result.json is published before the lease is released, so a report interrupted between
 * the two is finished by the next one.
 */
#include "removal/legacy_report.h"
#include "removal/texts.h"

#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "uninstall_protocol/contract.h"
#include "common/text.h"
#include "platform/proc.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::removal {

namespace fs = std::filesystem;
using common::Json;
using gateway::DetachedProcessIdentity;
using gateway::DetachedUninstallMetadata;

namespace {

constexpr std::string_view kFolderPrefix = "quillmere-desktop-removal-";
// Two minutes, the most that may lie between creation and deadline in accepted metadata. It bounds
// how long an executor that never published itself can hold the removal open, because quiescence
// waits for the deadline in that case.
constexpr std::uint64_t kLongestWindowMs = 120000;
constexpr char const* kContinuing =
    "Removal is still running. Quillmere will keep this device change locked until the exact helper finishes.";
constexpr char const* kNeedsMoreTime = "Removal is still running and needs more time. Quillmere will keep this device "
                                       "change locked until the exact helper finishes.";
constexpr char const* kCancelledAfterHelper = "Removal was cancelled after its helper stopped.";
constexpr char const* kUnconfirmed = "Quillmere could not confirm how removal finished.";
constexpr char const* kAlreadyFinished = "Removal has already finished. Check its saved report.";

// A std::unexpected<std::string> converts to std::expected<T, std::string> for any T, so functions
// with different success types can return these two helpers directly. The cause does not travel
// with the sentence; where lstat failed, it is printed to standard error first.
std::unexpected<std::string> unreadable() { return std::unexpected(std::string(gateway::kRemovalReportUnreadable)); }
std::unexpected<std::string> unverified() { return std::unexpected(std::string(gateway::kRemovalReportUnverified)); }

bool blank(std::string_view text) { return common::trim(text).empty(); }

// Compares element by element and never touches the disk. "/a//b" equals "/a/b", but "/a/b/"
// differs from "/a/b" because the trailing slash adds an empty last element. Links and ".." are
// not resolved, so both sides must already be in the same form.
bool same_path(fs::path const& a, fs::path const& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool is_running(HelperState state) { return state == HelperState::Running; }
// The recorded helper has ended, or never published itself.
bool ended_or_absent(HelperState state)
{
    // Unbound is left out on purpose of this test: a file that names another removal says nothing
    // about this one's helper, so it must not count as ended.
    return state == HelperState::Absent || state == HelperState::Gone || state == HelperState::Reused;
}

struct Helpers {
    HelperState executor;
    HelperState monitor;
};

// Fails when either helper cannot be read, so an unreadable helper is never taken for one that has
// ended. The executor is read first and its error hides the monitor's.
std::expected<Helpers, std::string> helper_states(DetachedUninstallPaths const& paths,
                                                  DetachedUninstallMetadata const& metadata)
{
    auto executor = read_detached_process_state(paths.executor_identity, metadata, "executor");
    if (!executor)
        return std::unexpected(executor.error());
    auto monitor = read_detached_process_state(paths.monitor_identity, metadata, "monitor");
    if (!monitor)
        return std::unexpected(monitor.error());
    return Helpers { *executor, *monitor };
}

// Whether nothing of the removal can still act: neither helper runs, and an
// executor that never published itself can no longer start (its window has
// closed). The two probes of the folder come first; their failures answer.
std::expected<bool, std::string> detached_generation_is_quiescent(DetachedUninstallPaths const& paths,
                                                                  DetachedUninstallMetadata const& metadata,
                                                                  std::uint64_t now_ms)
{
    auto approved = gateway::path_exists_no_follow(paths.start_approved);
    if (!approved)
        return std::unexpected(approved.error());
    if (*approved) {
        auto monitor_published = gateway::path_exists_no_follow(paths.monitor_identity);
        if (!monitor_published)
            return std::unexpected(monitor_published.error());
    }
    // The states are read anew instead of being handed in, so the verdict rests on the latest look
    // at both processes even when the caller has just read them.
    auto helpers = helper_states(paths, metadata);
    if (!helpers)
        return std::unexpected(helpers.error());
    // Reused counts as ended here. A report without result.json never gets this far with a reused
    // executor, so that state is settled only once a completion is published.
    if (!ended_or_absent(helpers->executor) || !ended_or_absent(helpers->monitor))
        return false;
    // With a deadline of 5000, an executor that has no identity file blocks at 4999 and no longer
    // blocks at 5000. The late test in detached_continuing_response turns at the same instant.
    if (helpers->executor == HelperState::Absent && now_ms < metadata.deadline_unix_ms)
        return false;
    return true;
}

// Builds the answer for a removal that still holds the device change. It publishes nothing and
// leaves the lease alone; passing the deadline changes only the state and the message, not the
// lock.
Json detached_continuing_response(DetachedUninstallPaths const& paths, DetachedUninstallMetadata const& metadata,
                         std::uint64_t now_ms)
{
    bool late = now_ms >= metadata.deadline_unix_ms;
    Json out = Json::object();
    out["status"] = "accepted";
    out["state"] = late ? "needs_attention" : "continuing";
    out["generation"] = metadata.generation;
    out["owner_token"] = metadata.owner_token;
    out["plan_digest"] = metadata.plan_digest;
    out["mutation_admission_locked"] = true;
    out["cancellation_available"] = detached_cancellation_available(paths, metadata);
    out["mode"] = metadata.mode;
    // A path is raw bytes on Linux and may not be valid UTF-8, so bad sequences are replaced. The
    // text is for display and may not open the same file again.
    out["report_path"] = common::replace_invalid_utf8(paths.result.native());
    out["deadline_unix_ms"] = metadata.deadline_unix_ms;
    out["message"] = late ? kNeedsMoreTime : kContinuing;
    return out;
}

// All four values must agree before a record counts as part of this removal. They are plain
// strings in a fixed order, generation, owner token, mode, plan digest, so two swapped arguments
// would compile and make genuine records fail.
bool same_removal(DetachedUninstallMetadata const& metadata, std::string const& generation,
                  std::string const& owner_token, std::string const& mode, std::string const& plan_digest)
{
    return generation == metadata.generation && owner_token == metadata.owner_token && mode == metadata.mode
        && plan_digest == metadata.plan_digest;
}

// The executor's own report, when it is one this removal's executor wrote
// and its shape fits its status; any failure is silent.
std::optional<DetachedRawReport> accepted_raw_report(DetachedUninstallPaths const& paths,
                                                     DetachedUninstallMetadata const& metadata)
{
    // The folder check requires executor-result.json to exist even while the executor runs, so its
    // presence proves nothing. Only content that parses and matches counts as a report.
    auto bytes = read_detached_file_no_follow(paths.executor_result);
    if (!bytes)
        return std::nullopt;
    auto raw = parse_detached_raw_report(*bytes);
    if (!raw || raw->schema != 2 || !same_removal(metadata, raw->generation, raw->owner_token, raw->mode, raw->plan_digest)
        || raw->completed_at_unix_ms < metadata.created_at_unix_ms)
        return std::nullopt;
    // A clean run exits with 0, anything else did not.
    if ((raw->status == "clean") != (raw->exit_code == 0))
        return std::nullopt;
    // Reached by "clean" with exit code 0 or by another status with a nonzero code. "clean" with 1
    // and any other status with 0 were both turned away above.
    return std::move(*raw);
}

// Metadata without a lease root falls back to the folder's parent, which
// detached_uninstall_paths_from_result has already matched to the canonical runtime root. Such
// metadata can be reported on but not cancelled.
fs::path lease_root_of(DetachedUninstallPaths const& paths, DetachedUninstallMetadata const& metadata)
{
    return metadata.lease_runtime_root.empty() ? paths.dir.parent_path() : fs::path(metadata.lease_runtime_root);
}

// The final answer of a removal whose completion is published: the lease
// that still names it is released, another removal's lease is not touched.
std::expected<Json, std::string> terminal_response(DetachedUninstallPaths const& paths,
                                                   DetachedUninstallMetadata const& metadata,
                                                   DetachedUninstallCompletion const& completion)
{
    // Checked before the lease is looked at, so a completion that belongs to another removal
    // cannot cause a release.
    if (completion.schema != 2
        || !same_removal(metadata, completion.generation, completion.owner_token, completion.mode,
                         completion.plan_digest))
        return unverified();
    auto root = lease_root_of(paths, metadata);
    auto lease = gateway::inspect_active_mutation_lease(root);
    if (!lease)
        return std::unexpected(lease.error());
    // No lease is a normal case: an earlier report may have released it. Reading the same finished
    // removal again therefore gives an answer instead of an error.
    if (*lease) {
        auto expected = gateway::mutation_lease_binding_from_metadata(paths.result, metadata);
        if (!gateway::mutation_lease_binding_matches(expected, **lease))
            return std::unexpected(gateway_uncertain());
        // The release must succeed before the answer below may say that admission is unlocked. On
        // failure result.json stays in place, and the next report tries the release again.
        if (auto released = gateway::release_active_mutation_lease(root, **lease); !released)
            return std::unexpected(released.error());
    }
    std::optional<DetachedRawReport> raw;
    // The completion keeps only outcome and exit code, so the details are read again from the
    // executor's own file. For Unknown and Cancelled that file is not consulted, even if it would
    // be acceptable.
    if (completion.outcome == DetachedTerminalOutcome::Completed)
        raw = accepted_raw_report(paths, metadata);
    Json out;
    if (raw) {
        out = raw->report;
    } else {
        // Also taken when the outcome is Completed but the executor's report no longer passes its
        // checks; the status is then "unknown". The single failure entry carries the explanation.
        bool cancelled = completion.outcome == DetachedTerminalOutcome::Cancelled;
        out = Json::object();
        out["status"] = cancelled ? "cancelled" : "unknown";
        out["mode"] = metadata.mode;
        out["removed"] = Json::array();
        out["already_absent"] = Json::array();
        out["failures"] = Json::array({ Json { { "category", "removal" },
                                               { "label", "Removal" },
                                               { "item", "" },
                                               { "error", cancelled ? kCancelledAfterHelper : kUnconfirmed } } });
        out["self_healing"] = Json::array();
    }
    // Set after the body is chosen, so these values replace members of the same name in the
    // executor's report. The exit code comes from the completion, not from that report.
    out["executor_exit_code"] = completion.exit_code;
    out["generation"] = metadata.generation;
    out["owner_token"] = metadata.owner_token;
    out["plan_digest"] = metadata.plan_digest;
    out["mutation_admission_locked"] = false;
    out["cancellation_available"] = false;
    out["report_path"] = common::replace_invalid_utf8(paths.result.native());
    out["deadline_unix_ms"] = metadata.deadline_unix_ms;
    out["recovery_available"] = true;
    return out;
}

// Reads result.json back from disk, so when another writer won the publication its record decides
// the answer, not the one built in this process.
std::expected<Json, std::string> read_terminal_response(DetachedUninstallPaths const& paths,
                                                        DetachedUninstallMetadata const& metadata)
{
    auto stored = read_detached_uninstall_json<DetachedUninstallCompletion>(paths.result, "terminal report",
                                                                            parse_detached_completion);
    if (!stored)
        return std::unexpected(stored.error());
    return terminal_response(paths, metadata, *stored);
}

// Publishes how a quiescent removal ended, first writer wins, then answers
// with whatever completion stands.
std::expected<Json, std::string> complete_quiescent(DetachedUninstallPaths const& paths,
                                                    DetachedUninstallMetadata const& metadata, bool executor_ended)
{
    // The schema keeps its default of 2, which terminal_response demands when the record is read
    // back.
    DetachedUninstallCompletion completion;
    completion.generation = metadata.generation;
    completion.owner_token = metadata.owner_token;
    completion.mode = metadata.mode;
    completion.plan_digest = metadata.plan_digest;
    completion.source = DetachedTerminalSource::Reader;
    if (auto raw = accepted_raw_report(paths, metadata)) {
        completion.outcome = DetachedTerminalOutcome::Completed;
        completion.exit_code = raw->exit_code;
    } else {
        completion.outcome = DetachedTerminalOutcome::Unknown;
        // Without an acceptable report the code tells two cases apart: 125 when the caller found
        // the executor gone, 124 when it never published an identity and the deadline has passed.
        completion.exit_code = executor_ended ? 125 : 124;
    }
    // The observing variant also succeeds when a regular file already stands at the target, so
    // losing the race to another writer is no error here.
    if (auto published = publish_private_json_first_or_observe(paths.result, completion_json_text(completion));
        !published)
        return std::unexpected(published.error());
    return read_terminal_response(paths, metadata);
}

// "linux:<start>:" of a start identity.
std::string_view start_part(std::string_view identity)
{
    // For "linux:500:abc" the colons are at 5 and 9, so the result is "linux:500:". An identity
    // with fewer than two colons is returned whole: with no colon at all, npos + 1 wraps to 0 and
    // the second search finds nothing either.
    auto second = identity.find(':', identity.find(':') + 1);
    return second == std::string_view::npos ? identity : identity.substr(0, second + 1);
}

// Zero lies before every accepted deadline, since a deadline must be greater than its creation
// time. An unreadable clock can thus delay the end of a removal but not make it look overdue.
std::uint64_t now_or_zero()
{
    auto now = uninstall_protocol::unix_time_ms();
    return now ? *now : 0;
}

}

// Accepts only <root>/quillmere-desktop-removal-<anything>/result.json, where <root> is the
// canonical runtime root. The given path is split, not resolved, and the existence of the files is
// left to validate_detached_uninstall_report_paths.
std::expected<DetachedUninstallPaths, std::string> detached_uninstall_paths_from_result(fs::path const& result_path)
{
    // A bare "result.json" has an empty parent, and "/" is its own parent. Both are refused here,
    // and the same test one level up makes sure there is a root to compare.
    auto dir = result_path.parent_path();
    if (dir.empty() || dir == result_path)
        return unreadable();
    auto file_name = result_path.filename().native();
    auto dir_name = dir.filename().native();
    bool name_ok = common::is_valid_utf8(file_name) && file_name == "result.json";
    bool dir_ok = common::is_valid_utf8(dir_name) && dir_name.size() >= 26 && dir_name.starts_with(kFolderPrefix);
    auto parent = dir.parent_path();
    if (parent.empty() || parent == dir)
        return unreadable();
    auto root = gateway::canonical_mutation_runtime_root();
    if (!root)
        return std::unexpected(root.error());
    if (!same_path(parent, *root) || !name_ok || !dir_ok)
        return unreadable();
    // The initialisers follow the member order of the struct. All of them are paths, so a swapped
    // pair would compile and send reads to the wrong file.
    return DetachedUninstallPaths { dir,
                                    result_path,
                                    dir / "executor-result.json",
                                    dir / "agentd-result.json",
                                    dir / "exit-required.json",
                                    dir / "executor.log",
                                    dir / "metadata.json",
                                    dir / "detached-monitor.sh",
                                    dir / "detached-executor.sh",
                                    dir / "start.approved",
                                    dir / "monitor-identity.json",
                                    dir / "executor-identity.json",
                                    dir / "cancel-request.json" };
}

// Uses lstat throughout, so a symbolic link is judged as a link and refused even if it points to a
// proper file. The kinds of all entries are checked before owners and modes.
std::expected<void, std::string> validate_detached_uninstall_report_paths(DetachedUninstallPaths const& paths)
{
    struct stat dir {};
    if (::lstat(paths.dir.c_str(), &dir) != 0) {
        std::fprintf(stderr, "[desktop] inspect removal report directory: %s\n", std::strerror(errno));
        return unreadable();
    }
    if (!S_ISDIR(dir.st_mode))
        return unverified();
    // These five must exist in each folder; a missing one makes the report unreadable. The files
    // in the loop below may be absent, but once present they join this list and meet the same
    // rules.
    std::vector<fs::path const*> artifacts { &paths.executor_result, &paths.executor_log, &paths.metadata,
                                             &paths.monitor_script, &paths.executor_script };
    for (auto const* optional : { &paths.result, &paths.agentd_result, &paths.exit_required, &paths.start_approved,
                                  &paths.monitor_identity, &paths.executor_identity, &paths.cancel_request }) {
        struct stat info {};
        if (::lstat(optional->c_str(), &info) != 0) {
            if (errno == ENOENT)
                continue;
            std::fprintf(stderr, "[desktop] inspect optional removal report artifact: %s\n", std::strerror(errno));
            return unverified();
        }
        if (!S_ISREG(info.st_mode))
            return unverified();
        artifacts.push_back(optional);
    }
    // Every artifact is inspected again here, including optional ones found a moment ago. One that
    // vanished in between is now an error, no longer an allowed absence.
    std::vector<struct stat> seen;
    for (auto const* artifact : artifacts) {
        struct stat info {};
        if (::lstat(artifact->c_str(), &info) != 0) {
            std::fprintf(stderr, "[desktop] inspect removal report artifact: %s\n", std::strerror(errno));
            return unreadable();
        }
        if (!S_ISREG(info.st_mode))
            return unverified();
        seen.push_back(info);
    }
    // The folder must belong to the effective user and grant nothing to group or others: 0700
    // passes, 0750 fails. Files follow the same rule, so 0600 passes and 0644 fails.
    if (dir.st_uid != ::geteuid() || (dir.st_mode & 077) != 0)
        return unverified();
    for (auto const& info : seen)
        if (info.st_uid != dir.st_uid || (info.st_mode & 077) != 0)
            return unverified();
    return {};
}

// Ties an identity file to one removal and one role, so a monitor's file cannot answer for the
// executor. A zero pid or a blank start identity is refused before the process is looked up.
bool detached_process_identity_binding_matches(DetachedProcessIdentity const& identity,
                                               DetachedUninstallMetadata const& metadata, std::string_view role)
{
    return identity.schema == 2
        && same_removal(metadata, identity.generation, identity.owner_token, identity.mode, identity.plan_digest)
        && identity.role == role && identity.pid != 0 && !blank(identity.start_identity);
}

// Checks meaning where the parser checked shape. The && chain stops at the first failure, and the
// two optional groups are examined only if the common fields passed.
std::expected<void, std::string> validate_detached_metadata(DetachedUninstallMetadata const& m)
{
    auto valid_path_identity = [](gateway::DetachedWindowsPathIdentity const& id) {
        return !any_path_identity_ill_formed({ id });
    };
    // The deadline must be shown to be later before the subtraction, because the unsigned
    // difference would otherwise wrap to a huge value. Created at 1000, a deadline of 121000 is
    // the latest accepted. The desktop's own identity must carry the same four values as the
    // metadata around it.
    bool ok = m.schema == 2 && common::is_hex(m.generation, 32) && common::is_hex(m.owner_token, 32)
        && common::is_hex(m.plan_digest, 64) && (m.mode == "erase" || m.mode == "remove")
        && m.deadline_unix_ms > m.created_at_unix_ms && m.deadline_unix_ms - m.created_at_unix_ms <= kLongestWindowMs
        && detached_process_identity_binding_matches(m.desktop_process, m, "desktop")
        && (m.lease_runtime_root.empty() || fs::path(m.lease_runtime_root).is_absolute());
    constexpr std::string_view kJobPrefix = "Local\\QuillmereDesktop-";
    // An empty job name is allowed. A given one needs the prefix and may not contain a line break
    // or a double quote.
    if (ok && !m.windows_job_name.empty())
        ok = m.windows_job_name.size() >= kJobPrefix.size() && m.windows_job_name.starts_with(kJobPrefix)
            && m.windows_job_name.find_first_of("\r\n\"") == std::string::npos;
    if (ok && m.desktop_executable) {
        auto const& e = *m.desktop_executable;
        // Each field must be filled in, with link_count exactly 1. A file_id needs at least three
        // characters so that a digit follows "0x", and an empty parent chain is refused because
        // the check of its elements would have nothing to look at.
        ok = !blank(e.path) && !blank(e.final_path) && common::is_hex(e.sha256, 64) && e.file_id.size() >= 3
            && e.file_id.starts_with("0x") && common::is_hex(std::string_view(e.file_id).substr(2))
            && e.link_count == 1 && e.length != 0 && e.created_at != 0 && e.modified_at != 0 && !blank(e.owner_sid)
            && common::is_hex(e.dacl_sha256, 64) && !e.parent_chain.empty()
            && !any_path_identity_ill_formed(e.parent_chain) && valid_path_identity(e.quarantine_parent);
    }
    if (!ok)
        return unverified();
    return {};
}

// Absent means no identity file, Unbound a file for another removal or role, Gone a process that
// ended, Reused a pid now held by a different process, and Running the recorded process itself. A
// failed probe is an error, not a state.
std::expected<HelperState, std::string> read_detached_process_state(fs::path const& identity_path,
                                                                   DetachedUninstallMetadata const& metadata,
                                                                   std::string_view role)
{
    auto exists = gateway::path_exists_no_follow(identity_path);
    if (!exists)
        return std::unexpected(exists.error());
    if (!*exists)
        return HelperState::Absent;
    auto role_text = std::string(role);
    auto identity = read_detached_uninstall_json<DetachedProcessIdentity>(identity_path, role_text,
                                                                          parse_detached_process_identity);
    if (!identity)
        return std::unexpected(identity.error());
    // Must come before the pid is looked up: a pid from a record that does not belong to this
    // removal would say nothing about its helper.
    if (!detached_process_identity_binding_matches(*identity, metadata, role))
        return HelperState::Unbound;
    auto now = gateway::detached_process_start_identity(identity->pid);
    if (!now)
        return std::unexpected(now.error());
    if (!*now)
        return HelperState::Gone;
    // An ended helper nobody has reaped yet is gone. Its command line is gone
    // with it, so only the start time, the identity's first part, still
    // names it.
    bool zombie = platform::process_is_zombie(static_cast<pid_t>(identity->pid));
    // A pid alone is not enough, since the system hands it out again. With "linux:500:abc"
    // recorded, a zombie that now reads "linux:500:" is Gone, while "linux:900:abc" is Reused.
    if (**now != identity->start_identity)
        return zombie && start_part(**now) == start_part(identity->start_identity) ? HelperState::Gone
                                                                                   : HelperState::Reused;
    return zombie ? HelperState::Gone : HelperState::Running;
}

// The folder is validated before any byte of metadata is read, and the metadata before it is
// returned. The other functions here count on getting it only in this checked form.
std::expected<DetachedUninstallMetadata, std::string> checked_detached_metadata(DetachedUninstallPaths const& paths)
{
    if (auto ok = validate_detached_uninstall_report_paths(paths); !ok)
        return std::unexpected(ok.error());
    auto metadata = read_detached_uninstall_json<DetachedUninstallMetadata>(paths.metadata, "metadata",
                                                                            parse_detached_metadata);
    if (!metadata)
        return std::unexpected(metadata.error());
    if (auto ok = validate_detached_metadata(*metadata); !ok)
        return std::unexpected(ok.error());
    return metadata;
}

std::expected<Json, std::string> legacy_uninstall_report(fs::path const& report_path)
{
    return legacy_uninstall_report_at(report_path, now_or_zero());
}

// Takes the time as an argument, so all deadline tests within one report use the same instant.
std::expected<Json, std::string> legacy_uninstall_report_at(fs::path const& report_path, std::uint64_t now_ms)
{
    auto paths = detached_uninstall_paths_from_result(report_path);
    if (!paths)
        return std::unexpected(paths.error());
    auto metadata = checked_detached_metadata(*paths);
    if (!metadata)
        return std::unexpected(metadata.error());
    // Metadata that names a lease root must lie in a folder directly under it; otherwise the
    // release would act on a different root than the one this folder belongs to.
    if (!metadata->lease_runtime_root.empty() && !same_path(paths->dir.parent_path(), metadata->lease_runtime_root))
        return unverified();
    auto finished = gateway::path_exists_no_follow(paths->result);
    if (!finished)
        return std::unexpected(finished.error());
    if (*finished) {
        // result.json is optional and may have appeared since the first validation, so the folder
        // is checked again before that file is read.
        if (auto ok = validate_detached_uninstall_report_paths(*paths); !ok)
            return std::unexpected(ok.error());
        auto stored = read_detached_uninstall_json<DetachedUninstallCompletion>(paths->result, "terminal report",
                                                                                parse_detached_completion);
        if (!stored)
            return std::unexpected(stored.error());
        // A published completion is not enough by itself. While a helper still runs, the answer
        // stays "continuing" and the lease is kept; a later report delivers the stored outcome.
        auto quiet = detached_generation_is_quiescent(*paths, *metadata, now_ms);
        if (!quiet)
            return std::unexpected(quiet.error());
        if (*quiet)
            return terminal_response(*paths, *metadata, *stored);
        return detached_continuing_response(*paths, *metadata, now_ms);
    }
    auto helpers = helper_states(*paths, *metadata);
    if (!helpers)
        return std::unexpected(helpers.error());
    // An executor whose file names another removal, or whose pid another
    // program now holds, is not known to have ended: the removal holds on.
    bool executor_ended = helpers->executor == HelperState::Gone;
    if (is_running(helpers->executor) || helpers->executor == HelperState::Unbound
        || helpers->executor == HelperState::Reused
        || (helpers->executor == HelperState::Absent && is_running(helpers->monitor)))
        return detached_continuing_response(*paths, *metadata, now_ms);
    // What remains is an executor that is gone, or one that is absent with no running monitor. The
    // absent one waits for the deadline. A gone executor with a running monitor fails the
    // quiescence test, which leaves the monitor time to publish the result itself.
    if (executor_ended || now_ms >= metadata->deadline_unix_ms) {
        auto quiet = detached_generation_is_quiescent(*paths, *metadata, now_ms);
        if (!quiet)
            return std::unexpected(quiet.error());
        if (*quiet)
            return complete_quiescent(*paths, *metadata, executor_ended);
    }
    return detached_continuing_response(*paths, *metadata, now_ms);
}

// Any doubt answers false: an unreadable file, lease or monitor state is not reported as an error,
// because the flag only accompanies a continuing answer.
bool detached_cancellation_available(DetachedUninstallPaths const& paths, DetachedUninstallMetadata const& metadata)
{
    if (metadata.lease_runtime_root.empty())
        return false;
    auto finished = gateway::path_exists_no_follow(paths.result);
    if (!finished || *finished)
        return false;
    if (!same_path(paths.dir.parent_path(), metadata.lease_runtime_root))
        return false;
    auto lease = gateway::inspect_active_mutation_lease(metadata.lease_runtime_root);
    if (!lease || !*lease)
        return false;
    auto expected = gateway::mutation_lease_binding_from_metadata(paths.result, metadata);
    // CancelRequested is accepted as well, so the flag does not drop merely because a first
    // request was recorded.
    if (!gateway::mutation_lease_binding_matches(expected, **lease)
        || ((*lease)->stage != gateway::MutationLeaseStage::IdentityPublished
            && (*lease)->stage != gateway::MutationLeaseStage::CancelRequested))
        return false;
    auto monitor = read_detached_process_state(paths.monitor_identity, metadata, "monitor");
    // The monitor must have published itself at some time. Absent, Unbound and Reused all answer
    // false.
    return monitor && (*monitor == HelperState::Running || *monitor == HelperState::Gone);
}

// Reads paths and metadata only, without looking at helpers or the lease, and drops the reason for
// a failure. A folder that does not pass the checks is simply no candidate.
std::optional<LegacyCandidate> legacy_candidate(fs::path const& report_path)
{
    auto paths = detached_uninstall_paths_from_result(report_path);
    if (!paths)
        return std::nullopt;
    auto metadata = checked_detached_metadata(*paths);
    if (!metadata)
        return std::nullopt;
    return LegacyCandidate { metadata->created_at_unix_ms, metadata->generation };
}

// Records a cancellation in a fixed order: match the caller's values, check the lease, put the
// request on disk, read it back, advance the lease. Repeating the call is possible, because a
// request already there is reused and a lease already advanced is left as it is.
std::expected<Json, std::string> cancel_legacy_generation(fs::path const& report_path,
                                                          std::string const& expected_generation,
                                                          std::string const& expected_owner_token,
                                                          std::string const& expected_plan_digest)
{
    auto paths = detached_uninstall_paths_from_result(report_path);
    if (!paths)
        return std::unexpected(paths.error());
    auto metadata = checked_detached_metadata(*paths);
    if (!metadata)
        return std::unexpected(metadata.error());
    if (metadata->generation != expected_generation || metadata->owner_token != expected_owner_token
        || metadata->plan_digest != expected_plan_digest || metadata->lease_runtime_root.empty())
        return std::unexpected(kNotSameChange);
    auto finished = gateway::path_exists_no_follow(paths->result);
    if (!finished)
        return std::unexpected(finished.error());
    // A removal that has published its result is not cancelled; the caller gets the ordinary
    // report, which may also release the lease.
    if (*finished)
        return legacy_uninstall_report(report_path);
    fs::path root(metadata->lease_runtime_root);
    auto expected = gateway::mutation_lease_binding_from_metadata(paths->result, *metadata);
    auto lease = gateway::inspect_active_mutation_lease(root);
    if (!lease)
        return std::unexpected(lease.error());
    if (!*lease)
        return std::unexpected(kAlreadyFinished);
    // The less-than test relies on the declaration order of MutationLeaseStage: stages declared
    // before IdentityPublished are refused, later ones pass.
    if (!gateway::mutation_lease_binding_matches(expected, **lease)
        || (*lease)->stage < gateway::MutationLeaseStage::IdentityPublished)
        return std::unexpected(kNotSameChange);
    // Unlike a report, a cancellation fails without a clock, since a request time of zero is
    // rejected when the record is read back.
    auto now = uninstall_protocol::unix_time_ms();
    if (!now)
        return std::unexpected(kClockUnreadable);
    DetachedCancellationRequest request { 2,
                                          metadata->generation,
                                          metadata->owner_token,
                                          metadata->mode,
                                          metadata->plan_digest,
                                          metadata->lease_runtime_root,
                                          *now };
    auto there = gateway::path_exists_no_follow(paths->cancel_request);
    if (!there)
        return std::unexpected(there.error());
    if (!*there)
        if (auto published = publish_private_json_first(paths->cancel_request, cancellation_json_text(request));
            !published)
            return std::unexpected(published.error());
    // Read back even after this call wrote the file, since another writer may have won between the
    // probe and the publication. The record that stands is the one that gets checked.
    auto stored = read_detached_uninstall_json<DetachedCancellationRequest>(paths->cancel_request,
                                                                            "cancellation request",
                                                                            parse_detached_cancellation);
    if (!stored)
        return std::unexpected(stored.error());
    // The stored time need not equal this call's time, only be nonzero, so an earlier request for
    // the same removal is accepted.
    if (stored->schema != request.schema
        || !same_removal(*metadata, stored->generation, stored->owner_token, stored->mode, stored->plan_digest)
        || stored->lease_runtime_root != request.lease_runtime_root || stored->requested_at_unix_ms == 0)
        return std::unexpected(kStoredCancelForeign);
    // Advanced only after a matching request is known to be on disk. If this fails, the request
    // stays, and a repeated call finds it and tries the step again.
    if ((*lease)->stage == gateway::MutationLeaseStage::IdentityPublished)
        if (auto advanced = gateway::advance_active_mutation_lease(root, expected); !advanced)
            return std::unexpected(advanced.error());
    // Even when every step succeeded the caller receives an error value with this sentence. Only
    // the branch for an already published result can return a report.
    return std::unexpected(kLegacyCancelRefused);
}

}
