// Whole removals run by the worker program on dummy files: the published
// result, cancellation, crashes at every step, and launches given up.

#include "uninstall_protocol/removal_fixture.h"
#include "uninstall_protocol/closing.h"
#include "uninstall_protocol/lease_state.h"
#include "platform/proc.h"

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::common::Json;

namespace {

int run_to_end(pid_t pid)
{
    auto status = wait_for_worker_exit(pid, std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value()) << "worker still running";
    return status.value_or(-1);
}

// Publishes with release once the worker has published its own result.
Result<Terminal> finish(RemovalFixture& f)
{
    auto terminal = read_terminal(f.paths);
    if (!terminal)
        return std::unexpected(terminal.error());
    if (!*terminal)
        return std::unexpected(std::string("no published record"));
    return publish_terminal_and_release(f.paths, **terminal);
}

}

TEST(RemovalRun, CompletedRunReachesItsPublishedResult)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto log = f.home.path() / "worker.log";
    script_worker({ { "log", log.native() } });
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(run_to_end(started->pid), 0) << file_text(log);

    EXPECT_EQ(f.check(f.paths.directory), "ok");
    auto published = finish(f);
    ASSERT_TRUE(published.has_value()) << published.error();
    EXPECT_EQ(published->outcome, TerminalOutcome::Completed);
    EXPECT_EQ(published->report["status"], "clean");

    // The dummy files are gone, and only they.
    EXPECT_FALSE(fs::exists(f.targets / "note.txt"));
    EXPECT_FALSE(fs::exists(f.targets / "folder"));
    EXPECT_TRUE(fs::exists(f.targets));
    EXPECT_TRUE(fs::exists(f.installed_worker));

    EXPECT_TRUE(fs::exists(f.paths.result));
    EXPECT_TRUE(fs::exists(f.paths.lease_final));
    EXPECT_FALSE(fs::exists(f.paths.lease));
    EXPECT_TRUE(fs::exists(f.paths.cleanup_receipt));
    EXPECT_FALSE(fs::exists(f.paths.terminal_ready));
    EXPECT_FALSE(fs::exists(f.request.runtime_worker.path));
    EXPECT_FALSE(fs::exists(f.request.runtime_recovery_worker.path));
    EXPECT_FALSE(f.desktop_lease_present());
    EXPECT_EQ(f.check(f.paths.directory), "ok");

    auto final = read_lease(f.paths.lease_final);
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->stage, LeaseStage::TerminalPublished);

    // A second publication answers the same record and changes no file.
    auto before = f.snapshot();
    auto again = publish_terminal_and_release(f.paths, *published);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(*again == *published);
    EXPECT_EQ(f.snapshot(), before);
}

TEST(RemovalRun, CancelAtRunningWritesTheCancellationAndEndsCancelled)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    script_worker({ { "hold_for_cancel", true } });
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    // The worker waits at running until the owner's cancel is recorded.
    std::optional<Lease> lease;
    for (int i = 0; i < 500; ++i) {
        auto loaded = load_lease(f.paths);
        if (loaded && *loaded && (*loaded)->stage == LeaseStage::Running) {
            lease = **loaded;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(lease.has_value());
    auto cancelled = request_cancel(f.paths, f.request);
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
    auto cancel_bytes = file_text(f.paths.cancel);
    EXPECT_EQ(run_to_end(started->pid), 0);

    // Exactly the record, in its compact form.
    auto cancel = parse_record_json(cancel_bytes).value();
    std::string expected = R"({"schema":3,"generation":")" + f.request.generation + R"(","owner_token":")"
        + f.request.owner_token + R"(","plan_digest":")" + f.request.plan_digest + R"(","requested_at_unix_ms":)"
        + std::to_string(cancel["requested_at_unix_ms"].get<std::uint64_t>()) + "}";
    EXPECT_EQ(cancel_bytes, expected);

    // A repeated request writes nothing and keeps the first time.
    auto published = finish(f);
    ASSERT_TRUE(published.has_value()) << published.error();
    EXPECT_EQ(published->outcome, TerminalOutcome::Cancelled);
    EXPECT_EQ(published->report["status"], "cancelled");
    EXPECT_TRUE(fs::exists(f.targets / "note.txt")); // stopped before its first effect
    EXPECT_FALSE(f.desktop_lease_present());
    EXPECT_EQ(f.check(f.paths.directory), "ok");
    EXPECT_EQ(file_text(f.paths.cancel), cancel_bytes);
}

TEST(RemovalRun, RepeatedCancelWritesNothing)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    script_worker({ { "hold_for_cancel", true } });
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    // Before the worker has started, a cancel is refused (tested on a fresh
    // bundle elsewhere); here it runs, so both requests land at running.
    for (int i = 0; i < 500; ++i) {
        auto loaded = load_lease(f.paths);
        if (loaded && *loaded && (*loaded)->stage == LeaseStage::Running)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(request_cancel(f.paths, f.request).has_value());
    auto first = file_text(f.paths.cancel);
    auto log_before = file_text(f.paths.lease);
    auto repeat = request_cancel(f.paths, f.request);
    // The worker may already have moved past running; then the repeat is
    // refused by stage, otherwise it is accepted without a write.
    if (repeat) {
        EXPECT_EQ(file_text(f.paths.cancel), first);
    }
    EXPECT_EQ(run_to_end(started->pid), 0);
    EXPECT_EQ(file_text(f.paths.cancel), first);
    EXPECT_TRUE(file_text(f.paths.lease).starts_with(log_before));
}

// A clock that moves on by `look` at every look and by `pause` at every
// pause, so the launch's start window runs out after a few looks or pauses
// instead of real seconds.
class SteppingClock final : public quillmere::common::Clock {
public:
    SteppingClock(std::chrono::milliseconds look, std::chrono::milliseconds pause)
        : m_look(look.count()), m_pause(pause.count())
    {
    }
    std::int64_t unix_ms() const override { return 1'700'000'000'000 + m_ms.load(); }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_ms.fetch_add(m_look)));
    }
    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>&,
                    std::chrono::steady_clock::time_point) const override
    {
        m_ms += m_pause;
    }

private:
    std::int64_t m_look;
    std::int64_t m_pause;
    mutable std::atomic<std::int64_t> m_ms { 1'000'000 };
};

TEST(RemovalRun, LaunchGivenUpKillsAStalledWorkerBeforeReleasing)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    script_worker({ { "stall_before_start", true } });
    // A second at every look.
    SteppingClock clock(std::chrono::seconds(1), std::chrono::seconds(0));
    // Two looks pass before the first read and one after it, so a window of
    // two and a half seconds runs out while the lease is being read.
    auto started = launch_worker(f.paths, f.request,
                                 { .start_window = std::chrono::milliseconds(2500), .clock = &clock });
    ASSERT_FALSE(started.has_value());
    // The window ran out while the lease was being read: the read's own
    // words, and the worker stopped all the same.
    EXPECT_EQ(started.error(), kReadWhileUpdatingError);
    // The desktop lease was handed back, and no worker of this bundle lives.
    EXPECT_FALSE(f.desktop_lease_present());
    auto lease = read_lease(f.paths.lease).value();
    EXPECT_EQ(lease.stage, LeaseStage::WorkerSpawned);
    ASSERT_TRUE(lease.worker_pid.has_value());
    auto retired = process_has_retired(static_cast<std::int32_t>(*lease.worker_pid), *lease.worker_start_identity);
    ASSERT_TRUE(retired.has_value());
    EXPECT_TRUE(*retired);
    EXPECT_FALSE(quillmere::platform::process_exists(static_cast<pid_t>(*lease.worker_pid)))
        << "a given-up worker must be reaped, not left as a zombie";
}

// A worker that never takes over: the window runs out between two looks at
// the lease, never inside one, and the owner is told the worker did not
// start, not to try reading again.
TEST(RemovalRun, AStalledWorkerIsToldAsNotStarted)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    script_worker({ { "stall_before_start", true } });
    // The window runs out during a pause, never inside a read.
    SteppingClock clock(std::chrono::milliseconds(1), std::chrono::seconds(1));
    auto started = launch_worker(f.paths, f.request, { .start_window = std::chrono::seconds(5), .clock = &clock });
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), kWorkerNotStarted);
    EXPECT_FALSE(f.desktop_lease_present());
    auto lease = read_lease(f.paths.lease).value();
    ASSERT_TRUE(lease.worker_pid.has_value());
    EXPECT_FALSE(quillmere::platform::process_exists(static_cast<pid_t>(*lease.worker_pid)));
}

// A terminal record that cannot be read inside the start window ends the
// launch with the read's error, and leaves the worker running and the
// desktop lease held: the worker may be the one writing that record.
TEST(RemovalRun, UnreadableTerminalDuringTheStartWaitLeavesTheWorkerRunning)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    script_worker({ { "stall_before_start", true } });
    auto started = launch_worker(f.paths, f.request, { .reached = [&](std::string_view step) {
        if (step != "spawn recorded")
            return;
        fs::rename(f.paths.lease, f.paths.lease_final);
        write_private(f.paths.result, "{\"not\":\"a terminal\"}", 0600);
    } });
    ASSERT_FALSE(started.has_value());
    auto expected = read_terminal(f.paths);
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(started.error(), expected.error());
    EXPECT_TRUE(f.desktop_lease_present());
    auto lease = read_lease(f.paths.lease_final).value();
    ASSERT_TRUE(lease.worker_pid.has_value());
    auto pid = static_cast<pid_t>(*lease.worker_pid);
    // Still running: no exit was collected, and the process is there.
    EXPECT_FALSE(wait_for_worker_exit(pid, std::chrono::milliseconds(0)).has_value());
    EXPECT_TRUE(quillmere::platform::process_exists(pid));
    ::kill(-pid, SIGKILL);
    EXPECT_TRUE(wait_for_worker_exit(pid, std::chrono::seconds(30)).has_value());
}

TEST(RemovalRun, FinishedWorkerIsReapedNotLeftAsZombie)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(run_to_end(started->pid), 0);
    EXPECT_FALSE(quillmere::platform::process_exists(started->pid));
}

// The worker killed after each of its durable steps in turn, then resumed
// from the lease it left, or (once both worker copies are gone and nothing
// can run again) its outcome published by a reader: every run ends in a
// verified published result; no record file is ever torn, and the desktop
// lease is never released while a worker of the bundle lives.
TEST(RemovalRun, CrashAfterEveryStepThenResume)
{
    int completed_without_crash = 0;
    int published_by_reader = 0;
    for (int crash_after = 1; crash_after <= 40 && completed_without_crash == 0; ++crash_after) {
        SCOPED_TRACE("crash after step " + std::to_string(crash_after));
        RemovalFixture f;
        f.prepare(f.default_plan());
        f.create();
        script_worker({ { "crash_after", crash_after } });
        auto started = launch_worker(f.paths, f.request);
        if (!started) {
            // Killed before it recorded its start: the launch was given up,
            // and only after the worker was confirmed gone.
            auto lease = read_lease(f.paths.lease).value();
            EXPECT_LE(lease.stage, LeaseStage::WorkerSpawned);
            EXPECT_FALSE(f.desktop_lease_present());
            EXPECT_FALSE(quillmere::platform::process_exists(static_cast<pid_t>(*lease.worker_pid)));
            continue;
        }
        int status = run_to_end(started->pid);
        bool crashed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!crashed) {
            EXPECT_EQ(status, 0);
            ++completed_without_crash;
        }
        // Resume until the worker has nothing left to do.
        for (int resume = 0; resume < 3; ++resume) {
            auto loaded = load_lease(f.paths);
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            ASSERT_TRUE(loaded->has_value());
            auto lease = **loaded;
            if (lease.stage == LeaseStage::TerminalPublished)
                break;
            // While the desktop lease is still held, no worker lives.
            EXPECT_TRUE(f.desktop_lease_present());
            auto log = f.home.path() / "resume.log";
            script_worker({ { "log", log.native() } });
            auto resumed = resume_worker(f.paths, f.request, lease);
            if (!resumed) {
                // Both worker copies already removed before the outcome was
                // published: nothing can run again, so the reader publishes
                // the outcome the pending record fixed.
                EXPECT_FALSE(fs::exists(f.request.runtime_worker.path));
                EXPECT_FALSE(fs::exists(f.request.runtime_recovery_worker.path));
                EXPECT_EQ(lease.stage, LeaseStage::TerminalPending);
                auto published = publish_abandoned_terminal(f.paths);
                ASSERT_TRUE(published.has_value()) << published.error();
                EXPECT_TRUE(*published);
                ++published_by_reader;
                break;
            }
            EXPECT_EQ(run_to_end(resumed->pid), 0) << file_text(log);
        }
        // No record file under a protocol name is torn.
        for (auto const& entry : fs::directory_iterator(f.paths.directory)) {
            auto name = entry.path().filename().native();
            if (name.ends_with(".json") && !name.starts_with(".") && name != "lease.v3.json") {
                EXPECT_TRUE(read_json(entry.path()).has_value()) << name;
            }
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        }
        auto lease = load_lease(f.paths).value().value();
        EXPECT_EQ(lease.stage, LeaseStage::TerminalPublished);
        auto published = finish(f);
        ASSERT_TRUE(published.has_value()) << published.error();
        EXPECT_EQ(published->outcome, TerminalOutcome::Completed);
        EXPECT_EQ(published->self_removal, kSelfRemovalUnlinked);
        EXPECT_FALSE(f.desktop_lease_present());
        EXPECT_FALSE(fs::exists(f.targets / "folder"));
        EXPECT_EQ(f.check(f.paths.directory), "ok");
    }
    EXPECT_EQ(completed_without_crash, 1) << "the crash knob never ran out of steps";
    // Killed after removing its copies, after writing its ready record, after
    // recording it, after writing its receipt, after recording that.
    EXPECT_EQ(published_by_reader, 5);
}

TEST(RemovalRun, EndingsThatReleaseOrKeepTheLeases)
{
    struct Case {
        char const* name;
        Json knobs;
        TerminalOutcome outcome;
        bool releases;
    };
    Case cases[] = {
        { "expired window", { { "clock_offset_ms", 200000 } }, TerminalOutcome::NeedsAttention,
          true },
        { "needs administrator", { { "refuse", "needs_administrator" } },
          TerminalOutcome::NeedsAttention, true },
        { "unrecognised failure",
          { { "failures",
              Json::array({ { { "category", "disk" }, { "label", "Disk" }, { "item", "x" }, { "error", "something else" } } }) } },
          TerminalOutcome::NeedsAttention, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RemovalFixture f;
        f.prepare(f.default_plan());
        f.create();
        script_worker(c.knobs);
        auto started = launch_worker(f.paths, f.request);
        ASSERT_TRUE(started.has_value()) << started.error();
        EXPECT_EQ(run_to_end(started->pid), 0);
        auto terminal = read_terminal(f.paths);
        ASSERT_TRUE(terminal.has_value() && terminal->has_value());
        EXPECT_EQ((*terminal)->outcome, c.outcome);
        auto releases = terminal_releases_leases(f.paths, **terminal);
        ASSERT_TRUE(releases.has_value()) << releases.error();
        EXPECT_EQ(*releases, c.releases);
        auto published = publish_terminal_and_release(f.paths, **terminal);
        EXPECT_EQ(published.has_value(), c.releases);
        EXPECT_EQ(f.desktop_lease_present(), !c.releases);
        EXPECT_EQ(fs::exists(f.paths.lease_final), c.releases);
        EXPECT_EQ(f.check(f.paths.directory), "ok");
    }
}
