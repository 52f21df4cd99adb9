// The terminal record against its bundle, its publication, the desktop
// mutation lease hand-off, and reading a bundle while it is being written.

#include "uninstall_protocol/removal_fixture.h"

#include <functional>
#include <sys/file.h>
#include <thread>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::common::Json;

namespace {

// A one-action removal whose worker stopped right before its publication
// (the last durable step of that plan is the cleanup receipt's lease line).
constexpr int kStepsBeforePublication = 14;

Json one_file_plan(RemovalFixture const& f)
{
    return Json::array({ { { "kind", "remove_file" }, { "target", (f.targets / "note.txt").native() } } });
}

void run_worker(RemovalFixture& f, Json const& knobs = Json::object())
{
    script_worker(knobs);
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(wait_for_worker_exit(started->pid, std::chrono::seconds(60)).has_value());
}

std::size_t published_lines(std::string const& log)
{
    std::size_t count = 0;
    for (std::size_t at = log.find("\"stage\":\"terminal_published\""); at != std::string::npos;
         at = log.find("\"stage\":\"terminal_published\"", at + 1))
        ++count;
    return count;
}

}

TEST(Publication, InterruptedAfterTheRenameCompletesWithOneLine)
{
    RemovalFixture f;
    f.prepare(one_file_plan(f));
    f.create();
    run_worker(f, { { "crash_after", kStepsBeforePublication } });
    auto lease = load_lease(f.paths).value().value();
    ASSERT_EQ(lease.stage, LeaseStage::TerminalPending);
    ASSERT_TRUE(lease.cleanup_receipt_identity.has_value());
    auto final = read_terminal_file(f.paths.terminal_ready).value();

    // Both names present: refused, and nothing renamed or removed.
    fs::copy_file(f.paths.terminal_ready, f.paths.result);
    auto both = publish_terminal(f.paths, final, true);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), kContractError);
    EXPECT_TRUE(fs::exists(f.paths.terminal_ready));
    fs::remove(f.paths.result);

    // Renamed, then stopped before the lease line: the ready file is still
    // recognised under its new name, and a repeat appends exactly one line.
    fs::rename(f.paths.terminal_ready, f.paths.result);
    ASSERT_TRUE(load_lease(f.paths).has_value());
    EXPECT_FALSE(read_terminal(f.paths).value().has_value()); // the lease does not say so yet
    auto published = publish_terminal_and_release(f.paths, final);
    ASSERT_TRUE(published.has_value()) << published.error();
    EXPECT_EQ(published_lines(file_text(f.paths.lease_final)), 1u);
    EXPECT_FALSE(f.desktop_lease_present());
    EXPECT_EQ(f.check(f.paths.directory), "ok");
}

TEST(Publication, WorkerCopyStillPresentKeepsBothLeases)
{
    RemovalFixture f;
    f.prepare(one_file_plan(f));
    f.create();
    run_worker(f);
    auto terminal = read_terminal(f.paths).value().value();
    // A copy put back under the run copy's name.
    write_private(f.request.runtime_worker.path, "put back");
    auto refused = publish_terminal_and_release(f.paths, terminal);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(f.desktop_lease_present());
    EXPECT_TRUE(fs::exists(f.paths.lease));
    fs::remove(f.request.runtime_worker.path);
    ASSERT_TRUE(publish_terminal_and_release(f.paths, terminal).has_value());
}

TEST(TerminalRecord, ValidationAgainstRequestAndJournal)
{
    RemovalFixture f;
    f.prepare(one_file_plan(f));
    f.create();
    run_worker(f);
    auto terminal = read_terminal(f.paths).value().value();
    ASSERT_TRUE(validate_terminal(f.paths, terminal).has_value());
    struct Case {
        char const* name;
        std::function<void(Terminal&)> change;
        bool valid;
    } cases[] = {
        { "completed but partial", [](Terminal& t) { t.report["status"] = "partial"; }, false },
        { "needs attention with a recovery hand-off",
          [](Terminal& t) {
              t.outcome = TerminalOutcome::NeedsAttention;
              t.report["status"] = "recovery_handoff_required";
          },
          true },
        { "report without status", [](Terminal& t) { t.report.erase("status"); }, false },
        { "numeric status", [](Terminal& t) { t.report["status"] = 1; }, false },
        { "report not an object", [](Terminal& t) { t.report = "clean"; }, false },
        { "schema 2", [](Terminal& t) { t.schema = 2; }, false },
        { "other mode", [](Terminal& t) { t.mode = Mode { Mode::Erase }; }, false },
        { "completed at the request's creation",
          [&](Terminal& t) { t.completed_at_unix_ms = f.request.created_at_unix_ms; }, true },
        { "completed before the request's creation",
          [&](Terminal& t) { t.completed_at_unix_ms = f.request.created_at_unix_ms - 1; }, false },
        { "self removal in another case", [](Terminal& t) { t.self_removal = "Unlinked_before_terminal"; }, false },
        { "journal hash of another journal", [](Terminal& t) { t.journal_hash = std::string(64, 'a'); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = terminal;
        c.change(changed);
        EXPECT_EQ(validate_terminal(f.paths, changed).has_value(), c.valid);
    }
    // Equality is by value: members of the report in another order match,
    // an integer never equals a fraction.
    auto reordered = terminal;
    reordered.report = Json::object();
    for (auto it = terminal.report.rbegin(); it != terminal.report.rend(); ++it)
        reordered.report[it.key()] = it.value();
    EXPECT_TRUE(reordered == terminal);
    auto fraction = terminal;
    fraction.report["count"] = 1.0;
    auto integer = terminal;
    integer.report["count"] = 1;
    EXPECT_FALSE(fraction == integer);
    EXPECT_FALSE(final_self_removal("pending"));
}

TEST(DesktopLease, ReleaseOnlyWhenItNamesThisRemoval)
{
    struct Case {
        char const* name;
        std::function<void(Json&)> change;
        bool released;
    } cases[] = {
        { "names the removal", [](Json&) {}, true },
        { "report path with a trailing separator",
          [](Json& l) { l["report_path"] = l["report_path"].get<std::string>() + "/"; }, true },
        { "another owner token", [](Json& l) { l["owner_token"] = std::string(32, 'f'); }, false },
        { "another plan digest", [](Json& l) { l["plan_digest"] = std::string(64, 'f'); }, false },
        { "another report path", [](Json& l) { l["report_path"] = "/elsewhere/result.json"; }, false },
        { "schema 1.0", [](Json& l) { l["schema"] = 1.0; }, false },
        { "schema \"1\"", [](Json& l) { l["schema"] = "1"; }, false },
        { "other operation", [](Json& l) { l["operation"] = "desktop_repair"; }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RemovalFixture f;
        f.prepare(f.default_plan());
        f.create();
        auto path = f.runtime_root / "active-mutation-lease.json";
        auto lease_json = parse_record_json(file_text(path)).value();
        c.change(lease_json);
        quillmere::common::write_file_atomically(path, quillmere::common::dump_json(lease_json)).value();
        auto lease = read_lease(f.paths.lease).value();
        EXPECT_EQ(validate_legacy_desktop_admission(f.runtime_root, lease).has_value(), c.released);
        auto released = release_legacy_desktop_lease(f.runtime_root, lease);
        EXPECT_EQ(released.has_value(), c.released);
        EXPECT_EQ(f.desktop_lease_present(), !c.released);
        // Nothing left to release is a success, even without a lock file.
        if (c.released) {
            fs::remove(f.runtime_root / ".active-mutation-lease.update-lock");
            EXPECT_TRUE(release_legacy_desktop_lease(f.runtime_root, lease).has_value());
            EXPECT_FALSE(validate_legacy_desktop_admission(f.runtime_root, lease).has_value());
        }
    }
}

TEST(DesktopLease, ReleaseWaitsForARunningDeviceChange)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto lease = read_lease(f.paths.lease).value();
    auto lock = open_private_file(f.runtime_root / ".active-mutation-lease.update-lock", false).value();
    ASSERT_TRUE(quillmere::platform::lock_shared(lock.get()).has_value());
    std::atomic<bool> done { false };
    std::thread release([&] {
        EXPECT_TRUE(release_legacy_desktop_lease(f.runtime_root, lease).has_value());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(f.desktop_lease_present());
    quillmere::platform::unlock(lock.get());
    release.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(f.desktop_lease_present());
}

TEST(LeaseLoading, ReadThatMeetsAWriterIsTriedAgainWithinTheWindow)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    quillmere::common::ManualClock stopped;
    auto passed = load_lease_before(f.paths, stopped.steady_now(), stopped);
    ASSERT_FALSE(passed.has_value());
    EXPECT_EQ(passed.error(), kReadWhileUpdatingError);

    // The journal is briefly not a private file (as if mid-replacement);
    // a single read fails, the windowed read waits it out.
    fs::permissions(f.paths.journal, fs::perms(0640), fs::perm_options::replace);
    EXPECT_FALSE(load_lease(f.paths).has_value());
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        fs::permissions(f.paths.journal, fs::perms(0600), fs::perm_options::replace);
    });
    auto loaded = load_lease_before(f.paths, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    writer.join();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->stage, LeaseStage::Prepared);

    // A failure that lasts past the window comes back as that failure.
    fs::permissions(f.paths.journal, fs::perms(0640), fs::perm_options::replace);
    auto lasting = load_lease_before(f.paths, std::chrono::steady_clock::now() + std::chrono::milliseconds(60));
    ASSERT_FALSE(lasting.has_value());
    EXPECT_EQ(lasting.error(), kContractError);
}

TEST(Cancellation, RefusedBeforeTheWorkerStartedAndWhenHalfWritten)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto refused = request_cancel(f.paths, f.request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kContractError);
    EXPECT_FALSE(fs::exists(f.paths.cancel));

    auto changed = f.request;
    changed.deadline_unix_ms -= 1;
    EXPECT_EQ(request_cancel(f.paths, changed).error(), kContractError);

    // A worker at running; a cancellation file that no line names yet.
    script_worker({ { "hold_for_cancel", true } });
    auto started = launch_worker(f.paths, f.request);
    ASSERT_TRUE(started.has_value()) << started.error();
    for (int i = 0; i < 500; ++i) {
        auto lease = load_lease(f.paths);
        if (lease && *lease && (*lease)->stage == LeaseStage::Running)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    write_private(f.paths.cancel, "{}");
    auto half = request_cancel(f.paths, f.request);
    ASSERT_FALSE(half.has_value());
    EXPECT_EQ(half.error(), kCancelNotAcknowledged);
    EXPECT_EQ(file_text(f.paths.cancel), "{}");
    ::kill(started->pid, SIGKILL);
    wait_for_worker_exit(started->pid, std::chrono::seconds(10));
}
