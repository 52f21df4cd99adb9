// A confirmed removal interrupted at each of its steps, by a kill of its
// worker (the stand-in worker's crash_after) or of the process that
// launched it: every one ends in a resumed removal or a final report the
// owner can read, and device changes come back afterwards.

#include "removal/follow.h"
#include "removal/plan.h"
#include "removal/report.h"
#include "removal/testing/installed_worker.h"

#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "uninstall_protocol/launch.h"
#include "common/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace quillmere::removal {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::InstalledWorker;

// A home with the installed worker and one file the stand-in's plan
// removes, so a test can tell whether the removal ran.
struct Home {
    InstalledWorker installed;
    fs::path launcher_entry = installed.home.data_home() / "applications" / "app.quillmere.desktop.desktop";

    explicit Home(Json const& first_run_knobs)
    {
        installed.script(Json::array({ { { "cli", Json::array({ "uninstall-worker" }) }, { "worker", first_run_knobs } },
                                       { { "cli", Json::array({ "uninstall-worker-resume" }) },
                                         { "worker", Json::object() } } }));
        fs::create_directories(launcher_entry.parent_path());
        std::ofstream(launcher_entry) << "[Desktop Entry]\n";
    }

    fs::path root() const { return installed.runtime_root(); }

    std::string bundle_listing() const
    {
        std::string out;
        std::error_code ec;
        for (auto const& bundle : fs::directory_iterator(root(), ec)) {
            out += " " + bundle.path().filename().native() + ":";
            for (auto const& entry : fs::directory_iterator(bundle.path(), ec))
                out += " " + entry.path().filename().native();
        }
        return out;
    }

    // What the next desktop does at start: the pending report, and the
    // report of the removal it names, read until nothing is pending. Answers
    // the last final report read, or an empty object when nothing was
    // pending at all.
    Json follow_until_settled() const
    {
        Json last = Json::object();
        std::string path, generation;
        for (int i = 0; i < 600; ++i) {
            auto pending = pending_uninstall_report_at_root(root());
            EXPECT_TRUE(pending.has_value()) << pending.error() << bundle_listing();
            if (!pending)
                return last;
            if ((*pending)["status"] == "none") {
                // Reading the pending report may itself have ended the
                // removal it followed: its final report is still there.
                if (!path.empty()) {
                    auto report = uninstall_report_for_generation(path, generation);
                    EXPECT_TRUE(report.has_value()) << report.error() << bundle_listing();
                    last = report.value_or(Json::object());
                }
                return last;
            }
            path = (*pending)["report_path"].get<std::string>();
            generation = (*pending)["generation"].get<std::string>();
            auto report = uninstall_report_for_generation(path, generation);
            EXPECT_TRUE(report.has_value()) << report.error() << bundle_listing();
            if (!report)
                return last;
            if (!report->contains("state")) {
                last = *report;
                // A final report that keeps the device-change lock is where
                // the owner has to act; it stays pending.
                if ((*report)["mutation_admission_locked"] == true)
                    return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the removal never settled" << bundle_listing();
        return last;
    }

    void expect_device_changes_accepted() const
    {
        auto admission = gateway::acquire_native_mutation_admission();
        EXPECT_TRUE(admission.has_value()) << admission.error() << bundle_listing();
        EXPECT_FALSE(fs::exists(root() / "active-mutation-lease.json"));
    }
};

// The worker killed after each of its durable steps in turn, the page
// following the removal as it does; the table ends at the first step count
// the worker runs to its end without reaching.
TEST(InterruptedRemoval, AWorkerKilledAfterAnyStepStillEndsCleanAndFreesDeviceChanges)
{
    bool ran_through = false;
    int resumed = 0;
    for (int crash_after = 1; crash_after <= 80 && !ran_through; ++crash_after) {
        SCOPED_TRACE("worker killed after step " + std::to_string(crash_after));
        Home home(Json { { "crash_after", crash_after } });
        auto plan = uninstall("remove", true, "");
        ASSERT_TRUE(plan.has_value()) << plan.error();
        auto started = uninstall("remove", false, (*plan)["plan_digest"].get<std::string>());
        if (!started) {
            // Killed before it recorded its start: the launch says so and
            // gives the removal up; nothing was removed.
            EXPECT_TRUE(started.error().starts_with("Quillmere's removal worker stopped before it was ready ("))
                << started.error();
            EXPECT_TRUE(fs::exists(home.launcher_entry));
            EXPECT_EQ(home.follow_until_settled(), Json::object());
            home.expect_device_changes_accepted();
            continue;
        }
        auto status = uninstall_protocol::wait_for_worker_exit(static_cast<pid_t>((*started)["worker_pid"].get<int>()),
                                                               std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        bool killed = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
        ran_through = !killed;
        resumed += killed;

        // The page polls the removal it started until its final report.
        auto path = (*started)["report_path"].get<std::string>();
        auto generation = (*started)["generation"].get<std::string>();
        Json final = Json::object();
        for (int i = 0; i < 600 && final.empty(); ++i) {
            auto report = uninstall_report_for_generation(path, generation);
            ASSERT_TRUE(report.has_value()) << report.error() << home.bundle_listing();
            if (!report->contains("state"))
                final = *report;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(final["status"], "clean") << final.dump() << home.bundle_listing();
        EXPECT_EQ(final["mutation_admission_locked"], false);
        EXPECT_FALSE(fs::exists(home.launcher_entry)) << "the removal ran to its end";
        EXPECT_TRUE(fs::exists(fs::path(path))) << "the result is published";
        EXPECT_TRUE(fs::exists(fs::path(path).parent_path() / "lease-final.v3.jsonl"));
        home.expect_device_changes_accepted();
    }
    EXPECT_TRUE(ran_through) << "the crash knob never ran out of steps";
    EXPECT_GT(resumed, 10);
}

// Whether some thread waits, blocked, for an advisory lock on the file.
bool lock_waited_for(fs::path const& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    auto inode = ":" + std::to_string(info.st_ino) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

// The process that confirmed the removal killed at each step of its launch.
TEST(InterruptedRemoval, ALaunchKilledAtAnyStepIsResumedOrReleased)
{
    struct Case {
        char const* step;
        bool removal_runs; // resumed or carried on by its worker; else released as stale
    };
    Case cases[] = {
        { "lease written", false },  { "bundle prepared", false }, { "worker copied", false },
        { "bundle created", true },  { "worker spawned", true },   { "spawn recorded", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("launch killed at ") + c.step);
        Home home(Json::object());
        common::ProcessSpec spec;
        spec.program = (quillmere::testing::bin_dir() / "quillmere-removal-launch-child").native();
        spec.args = { c.step };
        spec.timeout = std::chrono::seconds(60);
        auto run = common::run_process(spec);
        ASSERT_TRUE(run.has_value()) << run.error();
        ASSERT_EQ(run->signal, SIGKILL) << "exit " << run->exit_code << ": " << run->out << run->err;
        ASSERT_TRUE(fs::exists(home.root() / "active-mutation-lease.json")) << "killed while it held the lease";

        auto final = home.follow_until_settled();
        if (c.removal_runs) {
            EXPECT_EQ(final["status"], "clean") << final.dump();
            EXPECT_EQ(final["mutation_admission_locked"], false);
            EXPECT_FALSE(fs::exists(home.launcher_entry));
        } else {
            EXPECT_EQ(final, Json::object()) << "nothing left pending";
            EXPECT_TRUE(fs::exists(home.launcher_entry)) << "nothing was removed";
        }
        home.expect_device_changes_accepted();
    }
}

// A start killed before its bundle was made leaves a lease nothing can run
// from. The next desktop's first readers (its own device-change checks at
// start, the page's pending report) all find it stale at once; whichever
// releases it second finds it gone, and the page's first answer is still
// the settled one.
TEST(InterruptedRemoval, TheFirstPendingReportAfterAKilledStartIsSettledWhileAnotherReaderReleasesTheLease)
{
    for (auto const* step : { "lease written", "bundle prepared", "worker copied" }) {
        SCOPED_TRACE(std::string("launch killed at ") + step);
        Home home(Json::object());
        common::ProcessSpec spec;
        spec.program = (quillmere::testing::bin_dir() / "quillmere-removal-launch-child").native();
        spec.args = { step };
        spec.timeout = std::chrono::seconds(60);
        auto run = common::run_process(spec);
        ASSERT_TRUE(run.has_value()) << run.error();
        ASSERT_EQ(run->signal, SIGKILL) << "exit " << run->exit_code << ": " << run->out << run->err;
        auto lease_file = home.root() / gateway::kLeaseFileName;
        ASSERT_TRUE(fs::exists(lease_file));

        // The other reader holds the update lock while it releases the lease.
        auto held = gateway::acquire_update_lock(home.root());
        ASSERT_TRUE(held.has_value()) << held.error();
        std::optional<gateway::UpdateLock> other(std::move(*held));
        std::expected<Json, std::string> first = std::unexpected(std::string("not read"));
        std::thread page([&] { first = pending_uninstall_report_at_root(home.root()); });
        auto lock_file = home.root() / gateway::kUpdateLockFileName;
        while (!lock_waited_for(lock_file))
            std::this_thread::yield();
        fs::remove(lease_file);
        other.reset();
        page.join();

        ASSERT_TRUE(first.has_value()) << first.error() << home.bundle_listing();
        EXPECT_EQ(*first, (Json { { "status", "none" } }));
        home.expect_device_changes_accepted();
    }
}

// Killed while it made the bundle: the request is written, the lease log
// not yet begun. No worker can ever run from such a bundle, so once its
// launcher is gone the lease goes as a stale one does.
TEST(InterruptedRemoval, ALaunchKilledBeforeItsLeaseLogBeganIsReleased)
{
    Home home(Json::object());
    common::ProcessSpec spec;
    spec.program = (quillmere::testing::bin_dir() / "quillmere-removal-launch-child").native();
    spec.args = { "bundle created" };
    spec.timeout = std::chrono::seconds(60);
    auto run = common::run_process(spec);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(run->signal, SIGKILL) << "exit " << run->exit_code << ": " << run->out << run->err;
    // Back to the moment before the log's first line: the reserved file, empty.
    std::optional<fs::path> lease_log;
    for (auto const& bundle : fs::directory_iterator(home.root()))
        if (bundle.is_directory())
            lease_log = bundle.path() / "lease.v3.json";
    ASSERT_TRUE(lease_log.has_value());
    fs::resize_file(*lease_log, 0);

    EXPECT_EQ(home.follow_until_settled(), Json::object()) << "nothing left pending";
    EXPECT_TRUE(fs::exists(home.launcher_entry)) << "nothing was removed";
    home.expect_device_changes_accepted();
}

}
}
