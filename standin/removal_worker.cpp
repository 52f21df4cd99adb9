/*
 * Carries one prepared removal from its request to a published terminal record, or answers a probe
 * with the actions of its plan. Progress lives on disk: the lease names the serving worker, the
 * stage and the current journal, and the journal holds the state of the actions. A record goes
 * into its own file first and the lease is changed to name it afterwards, so a replacement worker
 * continues from what the lease names. Worker::run follows the lease's stage, performs the open
 * actions, fixes the outcome in a pending terminal, unlinks the worker copies and publishes.
 */
#include "standin/removal_worker.h"

#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/closing.h"
#include "uninstall_protocol/record_files.h"
#include "uninstall_protocol/terminal.h"
#include "common/env.h"
#include "common/text.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

namespace quillmere::standin {

using namespace uninstall_protocol;
using common::Json;

namespace {

constexpr std::string_view kExpiredError = "the saved removal window expired before the next effect";

// One failure item of the report: what the page words it by (category),
// names it by (label, item), and the sentences it may show (error, and the
// reason it reads an account wall from).
Json failure(std::string_view category, std::string_view label, std::string_view item, std::string_view error,
             std::string_view failure_reason = {})
{
    Json out = Json::object();
    out["category"] = std::string(category);
    out["label"] = std::string(label);
    out["item"] = std::string(item);
    out["error"] = std::string(error);
    out["failure_reason"] = std::string(failure_reason);
    return out;
}

// A scripted failure in the item's shape; a missing or non-text field is empty.
Json scripted_failure(Json const& extra)
{
    auto field = [&](char const* key) {
        if (!extra.is_object())
            return std::string();
        auto it = extra.find(key);
        return it != extra.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return failure(field("category"), field("label"), field("item"), field("error"), field("failure_reason"));
}

// Serves one removal in one process. What must outlive the process is in the lease and the files
// it names; the members hold only this run's view, so a replacement starts with fresh counters and
// flags and reads the rest back from disk.
class Worker {
public:
    Worker(ReportPaths paths, WorkerKnobs knobs) : m_paths(std::move(paths)), m_knobs(std::move(knobs)) {}

    Result<void> run();
    std::string const& step() const { return m_step; }

private:
    // One durable step done; the crash knob ends us here.
    void checkpoint()
    {
        // SIGKILL runs no destructors or handlers, so the disk stays as a sudden death leaves it.
        // On a fresh start checkpoints 1 to 3 are the started record, its lease line and the
        // Running line; the first action adds four more. With crash_after 5 the intent is recorded
        // but nothing is deleted yet; with 6 the target has been handled, but the lease still
        // names the intent journal.
        if (m_knobs.crash_after > 0 && ++m_steps == m_knobs.crash_after)
            ::kill(::getpid(), SIGKILL);
    }
    // The clock used for the deadline and the timestamps. The sum is done in signed numbers
    // because the offset may be negative: 1000000 with an offset of -5000 gives 995000. A positive
    // offset reaches the deadline without waiting for it.
    Result<std::uint64_t> now_ms() const
    {
        auto now = unix_time_ms();
        if (!now)
            return now;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(*now) + m_knobs.clock_offset_ms);
    }
    Result<void> wait_until_named();
    Result<Lease> advance(std::function<void(Lease&)> const& change);
    Result<Lease> current_lease();
    Result<Journal> current_journal(Lease const& lease);
    Result<Lease> record_journal(Journal& journal);
    Result<void> perform(ActionRecord& record);
    Result<Terminal> terminal_for(Journal const& journal, Lease const& lease);

    ReportPaths m_paths;
    WorkerKnobs m_knobs;
    // Empty until run loads it; current_lease, advance and current_journal validate against it, so
    // they must not be called earlier.
    Request m_request;
    std::uint32_t m_pid { 0 };
    std::string m_identity;
    long m_steps { 0 };
    // Names the step under way, for the message printed when run fails; set it before the work it
    // describes.
    std::string m_step { "start" };
    // Each of these three flags records why the action loop stopped early, and each is followed by
    // a break, so at most one is set in a run. They are not stored themselves: a replacement
    // started before the terminal is pending decides afresh.
    bool m_cancelled { false };
    bool m_expired { false };
    bool m_refused { false };
};

Result<void> Worker::wait_until_named()
{
    // The desktop records our start right after spawning us; until then the
    // lease names no worker, or the one we replace.
    for (int attempt = 0; attempt < 500; ++attempt) {
        // The start identity is compared as well as the pid, because the system may give a
        // finished worker's pid to another process. An unreadable lease counts as not named yet
        // and is tried again, for about five seconds in all (500 tries, 10 ms apart).
        auto lease = read_lease(m_paths.lease);
        if (lease && lease->worker_pid == m_pid && lease->worker_start_identity == m_identity)
            return {};
        // Only the last try adds what the lease held, so the detail appears once in the step that
        // the caller prints.
        if (attempt == 499)
            m_step += lease ? " (lease names " + std::to_string(lease->worker_pid.value_or(0)) + " "
                    + lease->worker_start_identity.value_or("") + ", we are " + std::to_string(m_pid) + " "
                    + m_identity + ")"
                            : " (lease unreadable)";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return contract_failure();
}

// Reads the lease from disk at each call, so a cancel request or a new worker written there since
// the last read is noticed. A worker that is no longer named gets an error and stops.
Result<Lease> Worker::current_lease()
{
    auto lease = read_lease(m_paths.lease);
    if (!lease)
        return lease;
    if (auto ok = validate_lease_for_request(*lease, m_request); !ok)
        return std::unexpected(ok.error());
    if (lease->worker_pid != m_pid || lease->worker_start_identity != m_identity)
        return contract_failure(); // another worker serves the removal now
    return lease;
}

// Appends one line under the bundle's update lock, after checking that the
// lease still names us.
Result<Lease> Worker::advance(std::function<void(Lease&)> const& change)
{
    // Held until the function returns, so the read, the change and the append happen under one
    // lock. Changing a lease that was read before the lock was taken could overwrite a newer
    // line's content.
    auto guard = update_guard(m_paths);
    if (!guard)
        return std::unexpected(guard.error());
    auto current = current_lease();
    if (!current)
        return current;
    // The change is made on a copy because the append needs both the old and the new lease, and
    // the new one is validated before anything is written. Callers must go on with the returned
    // lease, as their own copy is now out of date.
    Lease next = *current;
    change(next);
    if (auto ok = validate_lease_for_request(next, m_request); !ok)
        return std::unexpected(ok.error());
    if (auto ok = append_lease_transition(m_paths.lease, *current, next); !ok)
        return std::unexpected(ok.error());
    checkpoint();
    return next;
}

Result<Journal> Worker::current_journal(Lease const& lease)
{
    auto json = read_json(lease.journal_identity.path);
    if (!json)
        return std::unexpected(json.error());
    auto journal = journal_from_json(*json);
    if (!journal)
        return journal;
    if (auto ok = validate_journal_for_request(*journal, m_request); !ok)
        return std::unexpected(ok.error());
    // Computes the identity again from the parsed journal and compares it with the one in the
    // lease, so a journal whose content differs from what was recorded is refused before any
    // action is taken from it.
    auto identity = serialized_identity(lease.journal_identity.path, journal_to_json(*journal));
    if (!identity || !(*identity == lease.journal_identity))
        return contract_failure();
    return journal;
}

// Writes the journal under a fresh transition name and makes the lease name it.
Result<Lease> Worker::record_journal(Journal& journal)
{
    // The chain is rebuilt first because the caller has just changed an action's state, and the
    // file must carry the chain that matches it.
    if (auto ok = rebuild_chain(journal); !ok)
        return std::unexpected(ok.error());
    auto suffix = secure_random_hex(16);
    if (!suffix)
        return std::unexpected(suffix.error());
    auto path = m_paths.directory / ("journal.v3.transition-" + *suffix + ".json");
    // The journal that the lease names is left untouched while the new one is written. A worker
    // killed before the lease changes leaves an extra file behind, and its replacement still reads
    // the earlier journal.
    auto identity = write_new_json(path, journal_to_json(journal));
    if (!identity)
        return std::unexpected(identity.error());
    checkpoint();
    return advance([&](Lease& next) { next.journal_identity = *identity; });
}

// A worker copy may be the program running right now, which cannot be
// opened for writing; it is checked read-only, unlinked, and proved gone.
Result<void> remove_worker_copy(fs::path const& path)
{
    auto exists = entry_exists(path);
    if (!exists)
        return std::unexpected(exists.error());
    // A copy that is already gone counts as done, so a replacement worker can repeat this step
    // after a kill between the two copies.
    if (!*exists)
        return {};
    {
        auto fd = open_private_file(path, false);
        if (!fd)
            return std::unexpected(fd.error());
        if (::unlink(path.c_str()) != 0)
            return contract_failure();
    }
    auto gone = entry_exists(path);
    if (!gone || *gone)
        return contract_failure();
    return {};
}

// This worker only ever removes what lies inside the account's home folder;
// a plan naming anything else is refused item by item.
bool inside_home(fs::path const& target)
{
    auto home = common::env_nonempty("HOME");
    if (!home || !fs::path(*home).is_absolute())
        return false;
    auto base = fs::path(*home).lexically_normal();
    // Compares whole components, not a text prefix: with home /home/ann, /home/annex/x becomes
    // ../annex/x and is refused, while /home/ann/.config/x starts with .config, which is not a
    // single dot, and is accepted.
    auto rel = target.lexically_normal().lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Puts the result of an action into its record and returns success even when the target was
// refused or could not be removed, so one bad item does not keep the later ones from being tried.
// The caller must write the journal afterwards to make the result last.
Result<void> Worker::perform(ActionRecord& record)
{
    fs::path target(record.spec.target);
    // Refuses a relative path, the root itself, a place outside the home folder, and a path with
    // parts such as ".." that normalising would change.
    auto unsafe = !target.is_absolute() || target.relative_path().empty() || !inside_home(target)
        || target.lexically_normal() != target;
    std::error_code ec;
    switch (record.spec.kind) {
    case ActionKind::RemoveFile: {
        // symlink_status does not follow links, so a link that points to a directory is treated as
        // a file and the link alone is removed.
        if (unsafe || fs::is_directory(fs::symlink_status(target, ec))) {
            record.state = ActionState::NeedsAttention;
            record.postcondition = "refused:not_a_file";
            return {};
        }
        // Removing something already absent sets no error and is recorded as Committed. That lets
        // a replacement worker repeat an action whose deletion had finished before its result was
        // recorded.
        fs::remove(target, ec);
        if (ec) {
            record.state = ActionState::NeedsAttention;
            record.postcondition = "present";
            return {};
        }
        record.state = ActionState::Committed;
        record.postcondition = "absent";
        return {};
    }
    case ActionKind::RemoveDirectory: {
        if (unsafe) {
            record.state = ActionState::NeedsAttention;
            record.postcondition = "refused:unsafe_target";
            return {};
        }
        fs::remove_all(target, ec);
        // An error may come after part of the tree is gone; "present" then means that the removal
        // did not complete.
        record.state = ec ? ActionState::NeedsAttention : ActionState::Committed;
        record.postcondition = ec ? "present" : "absent";
        return {};
    }
    case ActionKind::InspectIntegration:
        record.state = ActionState::NeedsAttention;
        record.postcondition = "inspected";
        // Nothing is removed for this kind. The reason from the plan is kept as the detail, which
        // terminal_for later shows as the error text.
        record.detail = record.spec.reason;
        return {};
    default:
        // This worker does not manage services or data owners.
        record.state = ActionState::NeedsAttention;
        record.postcondition = "not_handled";
        return {};
    }
}

// Turns the journal and the flags into the final record. The first case that applies wins:
// cancelled, expired, refused, partial, clean. A cancelled run still lists in "removed" what was
// committed before the cancel was seen.
Result<Terminal> Worker::terminal_for(Journal const& journal, Lease const& lease)
{
    Terminal t;
    t.generation = m_request.generation;
    t.owner_token = m_request.owner_token;
    t.mode = m_request.mode;
    t.plan_digest = m_request.plan_digest;
    t.action_snapshot_hash = m_request.action_snapshot_hash;
    t.journal_hash = journal.chain_head;
    t.journal_identity = lease.journal_identity;
    Json failures = Json::array();
    Json removed = Json::array();
    bool attention = false;
    for (auto const& r : journal.actions) {
        if (r.state == ActionState::Committed)
            removed.push_back(r.spec.target);
        if (r.state == ActionState::NeedsAttention) {
            attention = true;
            // Other kinds add no item of their own here; they raise the flag, which is enough to
            // make the status "partial".
            if (r.spec.kind == ActionKind::InspectIntegration)
                failures.push_back(failure("integration_check", "Integration", r.spec.target, r.detail.value_or("")));
        }
    }
    std::string status;
    if (m_cancelled) {
        t.outcome = TerminalOutcome::Cancelled;
        status = "cancelled";
    } else if (m_expired) {
        t.outcome = TerminalOutcome::NeedsAttention;
        status = "refused";
        // Replaces the items gathered above instead of adding to them, as the refused case below
        // does too.
        failures = Json::array({ failure("safety", "Safety check", "Removal request", kExpiredError) });
    } else if (m_refused) {
        t.outcome = TerminalOutcome::NeedsAttention;
        status = "refused";
        // front() needs at least one action. That holds because m_refused is set only inside the
        // loop over the actions.
        failures = Json::array({ failure("needs_administrator", "Administrator",
                                         journal.actions.front().spec.target,
                                         "An administrator has to allow this removal.") });
    } else if (attention || !m_knobs.failures.empty()) {
        t.outcome = TerminalOutcome::NeedsAttention;
        status = "partial";
        for (auto const& extra : m_knobs.failures)
            failures.push_back(scripted_failure(extra));
    } else {
        t.outcome = TerminalOutcome::Completed;
        status = "clean";
    }
    t.report = Json::object();
    t.report["status"] = status;
    t.report["failures"] = failures;
    t.report["removed"] = removed;
    // What the removal left outside the product, as sentences for the owner.
    Json left_in_place = Json::array();
    for (auto const& note : m_knobs.left_in_place)
        if (note.is_string())
            left_in_place.push_back(note);
    t.report["left_in_place"] = left_in_place;
    // The digest is taken over this form of the record. The pending copy differs from it in this
    // field alone, which lets run rebuild the same record later.
    t.self_removal = std::string(kSelfRemovalUnlinked);
    auto now = now_ms();
    if (!now)
        return std::unexpected(now.error());
    // Keeps completion from lying before creation when the clock is behind or offset backwards:
    // created at 1000 with now at 400 gives 1000.
    t.completed_at_unix_ms = std::max(*now, m_request.created_at_unix_ms);
    return t;
}

// The order matters: the lock comes first, then the wait for the lease to name us, then the
// request, without which the lease cannot be validated. After that the stage decides which blocks
// run, so a first start and a resume share this path.
Result<void> Worker::run()
{
    auto identity = process_start_identity(static_cast<std::uint32_t>(::getpid()));
    if (!identity || !*identity)
        return contract_failure();
    m_pid = static_cast<std::uint32_t>(::getpid());
    m_identity = **identity;
    // Stalls before the lock is taken or anything is written. pause returns after a handled
    // signal, hence the loop.
    if (m_knobs.stall_before_start)
        for (;;)
            ::pause();

    // One worker at a time per bundle; a killed one gives the lock up.
    m_step = "worker lock";
    auto worker_lock = open_private_file(m_paths.worker_lock, true);
    if (!worker_lock)
        return std::unexpected(worker_lock.error());
    bool locked = false;
    // A busy lock is retried for about five seconds; an error from the lock call ends the run at
    // once. The descriptor stays open until run returns, so the lock covers all the work below.
    for (int attempt = 0; attempt < 500 && !locked; ++attempt) {
        auto got = platform::try_lock_exclusive(worker_lock->get());
        if (!got)
            return contract_failure();
        locked = *got;
        if (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!locked)
        return contract_failure();

    m_step = "wait until named";
    if (auto named = wait_until_named(); !named)
        return named;
    m_step = "load request";
    auto request = load_request(m_paths);
    if (!request)
        return std::unexpected(request.error());
    m_request = *request;
    auto lease = current_lease();
    if (!lease)
        return std::unexpected(lease.error());

    m_step = "worker started";
    // A resumed worker whose lease already names a started record skips this block. Otherwise a
    // file left by a worker killed before its lease line is cleared first, as the lease does not
    // vouch for it.
    if (!lease->worker_started_identity) {
        if (auto ok = remove_unrecorded(m_paths.worker_started); !ok)
            return ok;
        auto now = now_ms();
        if (!now)
            return std::unexpected(now.error());
        WorkerStarted started { 3, m_request.generation, m_request.owner_token, m_request.plan_digest, m_pid,
                                m_identity, m_request.runtime_worker.sha256, *lease->worker_object_identity, *now };
        auto json = worker_started_to_json(started);
        if (!json)
            return std::unexpected(json.error());
        auto written = write_new_json(m_paths.worker_started, *json);
        if (!written)
            return std::unexpected(written.error());
        checkpoint();
        lease = advance([&](Lease& next) {
            next.stage = LeaseStage::WorkerStarted;
            next.worker_started_identity = *written;
        });
        if (!lease)
            return std::unexpected(lease.error());
    }
    m_step = "running";
    if (lease->stage == LeaseStage::WorkerStarted) {
        lease = advance([](Lease& next) { next.stage = LeaseStage::Running; });
        if (!lease)
            return std::unexpected(lease.error());
    }

    // Skipped when an earlier worker already reached TerminalPending: its outcome is fixed, and
    // the actions must not be judged again.
    if (lease->stage == LeaseStage::Running) {
        if (m_knobs.hold_for_cancel) {
            // Each turn sleeps 10 ms and reads the lease again, so 95 ms gives nine turns. A
            // cancel ends the wait early; without one the removal goes on when the time is up.
            for (std::int64_t i = 0; i < m_knobs.hold_for_cancel_ms / 10 && !lease->cancel_identity; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                lease = current_lease();
                if (!lease)
                    return std::unexpected(lease.error());
            }
            if (lease->cancel_identity && m_knobs.linger_after_cancel_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_knobs.linger_after_cancel_ms));
        }
    m_step = "journal";
        auto journal = current_journal(*lease);
        if (!journal)
            return std::unexpected(journal.error());
        for (std::size_t i = 0; i < journal->actions.size(); ++i) {
            auto& record = journal->actions[i];
            // Settled actions are not repeated, so a replacement goes straight to the first open
            // one.
            if (record.state == ActionState::Committed || record.state == ActionState::NeedsAttention)
                continue;
            m_step = "action " + std::to_string(i + 1);
            // An action found with its intent already recorded skips the checks for cancel,
            // refusal and deadline and is performed again: the earlier worker may have carried it
            // out partly or wholly, so it has to be brought to a known result.
            if (record.state == ActionState::Pending) {
                lease = current_lease();
                if (!lease)
                    return std::unexpected(lease.error());
                if (lease->cancel_identity) {
                    m_cancelled = true;
                    break;
                }
                if (m_knobs.refuse == "needs_administrator") {
                    m_refused = true;
                    break;
                }
                auto now = now_ms();
                if (!now)
                    return std::unexpected(now.error());
                // The deadline itself is already too late: with a deadline of 5000, a clock at
                // 4999 proceeds and one at 5000 expires. The check is made before each pending
                // action, so earlier ones stay done.
                if (*now >= m_request.deadline_unix_ms) {
                    m_expired = true;
                    break;
                }
                std::error_code ec;
                // The intent is on disk before the target is touched, so a kill during the
                // deletion leaves a record that it may have begun.
                record.state = ActionState::IntentPersisted;
                // Uses symlink_status so that a link whose target is missing still counts as
                // present.
                record.precondition = fs::exists(fs::symlink_status(record.spec.target, ec)) ? "present" : "absent";
                auto recorded = record_journal(*journal);
                if (!recorded)
                    return std::unexpected(recorded.error());
                lease = recorded;
            }
            if (auto ok = perform(record); !ok)
                return ok;
            auto recorded = record_journal(*journal);
            if (!recorded)
                return std::unexpected(recorded.error());
            // terminal_for copies the journal identity from this lease, so it must be the one
            // returned by the last write.
            lease = recorded;
        }
    m_step = "terminal pending";
        auto terminal = terminal_for(*journal, *lease);
        if (!terminal)
            return std::unexpected(terminal.error());
        auto digest = terminal_digest(*terminal);
        if (!digest)
            return std::unexpected(digest.error());
        Terminal pending = *terminal;
        // The worker copies still exist at this point, and the pending record says so. The digest
        // stored in the lease was computed before, from the finished form.
        pending.self_removal = std::string(kSelfRemovalPending);
        if (auto ok = remove_unrecorded(m_paths.terminal_pending); !ok)
            return ok;
        auto pending_json = terminal_to_json(pending);
        if (!pending_json)
            return std::unexpected(pending_json.error());
        auto written = write_new_json(m_paths.terminal_pending, *pending_json);
        if (!written)
            return std::unexpected(written.error());
        checkpoint();
        lease = advance([&](Lease& next) {
            next.stage = LeaseStage::TerminalPending;
            next.terminal_sha256 = *digest;
            next.terminal_pending_identity = *written;
        });
        if (!lease)
            return std::unexpected(lease.error());
    }

    // From here the terminal record is fixed by the pending copy.
    m_step = "read pending";
    // Read back from disk even when this run wrote it, so that fresh and resumed workers continue
    // from the same record.
    auto pending = read_terminal_file(m_paths.terminal_pending);
    if (!pending)
        return std::unexpected(pending.error());
    Terminal final = *pending;
    final.self_removal = std::string(kSelfRemovalUnlinked);
    auto digest = terminal_digest(final);
    // Rebuilding the finished form must give the digest in the lease; a pending file that differs
    // in any digested field is refused before the copies are removed.
    if (!digest || lease->terminal_sha256 != *digest)
        return contract_failure();

    m_step = "copies";
    // The copies go only after the outcome is recorded, since a replacement worker may need them
    // before that. Once the ready record is named in the lease, this step is skipped.
    if (lease->stage == LeaseStage::TerminalPending && !lease->terminal_ready_identity) {
        for (auto const* copy : { &m_request.runtime_worker.path, &m_request.runtime_recovery_worker.path })
            if (auto ok = remove_worker_copy(*copy); !ok)
                return ok;
        // Flushes the directory so that the unlinks last before later records state that the
        // copies are gone.
        if (auto ok = durably_sync_private_directory(m_paths.directory); !ok)
            return ok;
        checkpoint();
    }
    m_step = "ready and cleanup receipt";
    if (lease->stage == LeaseStage::TerminalPending) {
        // The closing code changes the lease through advance and counts steps through checkpoint,
        // so the ownership check and the crash knob apply there too.
        ClosingSteps steps { [this](std::function<void(Lease&)> const& change) { return advance(change); },
                             [this] { checkpoint(); } };
        lease = write_closing_records(m_paths, m_request, *lease, final, steps);
        if (!lease)
            return std::unexpected(lease.error());
    }
    m_step = "publish";
    // Comes last, after the closing records. A resumed worker whose lease is past TerminalPending
    // arrives here without repeating the steps above.
    auto published = publish_terminal(m_paths, final, false);
    if (!published)
        return std::unexpected(published.error());
    checkpoint();
    return {};
}

// Describes the plan as protocol actions and removes nothing. An item without a kind or target, or
// with an unknown kind, fails the whole probe with 1 before anything is printed. The mode and plan
// digest are returned as given, not checked against the plan.
int probe(WorkerKnobs const& knobs, std::string const& mode, std::string const& plan_digest)
{
    std::vector<ActionSpec> actions;
    for (auto const& item : knobs.plan) {
        if (!item.is_object() || !item.contains("kind") || !item.contains("target"))
            return 1;
        auto kind = action_kind_from_name(item["kind"].get<std::string>());
        if (!kind)
            return 1;
        ActionSpec spec;
        spec.kind = *kind;
        spec.target = item["target"].get<std::string>();
        if (item.contains("reason") && item["reason"].is_string())
            spec.reason = item["reason"].get<std::string>();
        if (item.contains("service_kind") && item["service_kind"].is_string())
            spec.service_kind = item["service_kind"].get<std::string>();
        // The id depends on kind and target alone, for example the hash of
        // "remove_file:/home/ann/x", so the same action gets the same id in each probe.
        spec.id = sha256_bytes(std::string(action_kind_name(spec.kind)) + ":" + spec.target);
        actions.push_back(std::move(spec));
    }
    auto hash = action_snapshot_hash(actions);
    if (!hash)
        return 1;
    Json answer = Json::object();
    answer["status"] = "ready";
    answer["protocol"] = std::string(kProtocolName);
    answer["schema"] = 3;
    answer["mode"] = mode;
    answer["plan_digest"] = plan_digest;
    answer["action_snapshot_hash"] = *hash;
    answer["actions"] = action_list_to_json(actions);
    auto text = common::dump_json(answer);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}

// Returns 2 for a command line or request path it does not accept, before a Worker is made; 1 when
// the work or a probe fails; and 0 when it is done. A start and a resume are handled alike,
// because the lease holds the position.
int run_removal_worker(int argc, char** argv, WorkerKnobs const& knobs)
{
    std::string_view command = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    if (command == "uninstall-worker-probe") {
        if (argc != 6 || std::string_view(argv[2]) != "--mode" || std::string_view(argv[4]) != "--plan-digest")
            return 2;
        return probe(knobs, argv[3], argv[5]);
    }
    if (argc != 4 || std::string_view(argv[2]) != "--request")
        return 2;
    if (command != "uninstall-worker" && command != "uninstall-worker-resume")
        return 2;
    fs::path request_path(argv[3]);
    // The file name is fixed because the other paths of the bundle are derived from the folder
    // that holds the request.
    if (request_path.filename() != "request.v3.json")
        return 2;
    auto paths = ReportPaths::from_result(request_path.parent_path() / "result.json");
    if (!paths)
        return 2;
    Worker worker(*paths, knobs);
    auto ran = worker.run();
    if (!ran) {
        // The contract error says nothing of where; the step does.
        std::fprintf(stderr, "removal worker stopped at step %s\n", worker.step().c_str());
        // The same step is appended to the scripted log file when one is named; a log that cannot
        // be opened is passed over and does not change the exit code.
        if (!knobs.log.empty()) {
            if (auto* file = std::fopen(knobs.log.c_str(), "a")) {
                std::fprintf(file, "stopped at step %s\n", worker.step().c_str());
                std::fclose(file);
            }
        }
        return 1;
    }
    return 0;
}

}
