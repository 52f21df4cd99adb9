#include "removal/follow.h"
#include "removal/plan.h"
#include "removal/report.h"
#include "removal/testing/installed_worker.h"
#include "removal/testing/older_folder.h"

#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "uninstall_protocol/launch.h"
#include "platform/proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

namespace quillmere::removal {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::InstalledWorker;

constexpr char const* kCancelRecorded = "Quillmere will stop after the current removal step has a saved result.";

// A confirmed removal of the stand-in's plan, its worker scripted by `knobs`.
struct StartedRemoval {
    InstalledWorker installed;
    Json answer;

    explicit StartedRemoval(Json const& knobs = Json::object())
    {
        installed.script(Json::array({ { { "cli", Json::array({ "uninstall-worker" }) }, { "worker", knobs } },
                                       { { "cli", Json::array({ "uninstall-worker-resume" }) }, { "worker", knobs } } }));
        auto plan = uninstall("remove", true, "");
        EXPECT_TRUE(plan.has_value());
        auto started = uninstall("remove", false, (*plan)["plan_digest"].get<std::string>());
        EXPECT_TRUE(started.has_value()) << started.error();
        answer = started.value_or(Json::object());
    }
    ~StartedRemoval()
    {
        // Whatever still runs for this removal ends with the test.
        for (auto const& line : lease_lines())
            if (auto pid = pid_of(line); pid > 0)
                ::kill(-pid, SIGKILL);
    }

    std::string path() const { return answer.value("report_path", ""); }
    std::string generation() const { return answer.value("generation", ""); }
    fs::path bundle() const { return fs::path(path()).parent_path(); }

    std::expected<Json, std::string> report() const { return uninstall_report_for_generation(path(), generation()); }
    std::expected<Json, std::string> cancel() const
    {
        return cancel_uninstall_generation(path(), generation(), answer.value("owner_token", ""),
                                           answer.value("plan_digest", ""));
    }

    std::vector<Json> lease_lines() const
    {
        std::vector<Json> out;
        for (auto const* name : { "lease.v3.json", "lease-final.v3.jsonl" }) {
            auto text = common::read_file(bundle() / name).value_or("");
            for (std::size_t at = 0; at < text.size();) {
                auto end = text.find('\n', at);
                if (end == std::string::npos)
                    break;
                if (auto line = common::parse_json(text.substr(at, end - at)))
                    out.push_back(*line);
                at = end + 1;
            }
        }
        return out;
    }
    std::string debug() const
    {
        std::string out;
        for (auto const& line : lease_lines())
            out += " " + line.value("stage", "?") + "/" + std::to_string(pid_of(line));
        for (auto const& entry : fs::directory_iterator(bundle()))
            out += " " + entry.path().filename().native();
        return out;
    }
    static pid_t pid_of(Json const& line)
    {
        auto pid = line.find("worker_pid");
        return pid != line.end() && pid->is_number_unsigned() ? static_cast<pid_t>(pid->get<std::uint32_t>()) : 0;
    }
    pid_t worker_pid() const { return pid_of(lease_lines().back()); }

    // Waits until the worker holds the removal at `running`.
    void await_running() const
    {
        for (int i = 0; i < 400; ++i) {
            auto lines = lease_lines();
            if (!lines.empty() && lines.back().value("stage", "") == "running")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the worker never reached running";
    }

    void kill_worker() const
    {
        await_running();
        auto pid = worker_pid();
        ::kill(-pid, SIGKILL);
        uninstall_protocol::wait_for_worker_exit(pid, std::chrono::seconds(10));
    }

    // Reads the report until it is final (the worker has cleaned up).
    Json report_until_final() const
    {
        for (int i = 0; i < 600; ++i) {
            auto read = report();
            EXPECT_TRUE(read.has_value()) << read.error() << debug();
            if (!read || !read->contains("state"))
                return read.value_or(Json::object());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the removal never reached its final report";
        return Json::object();
    }

    // Alters a worker copy so it no longer matches its recorded identity.
    void alter_copy(std::string_view prefix) const
    {
        for (auto const& entry : fs::directory_iterator(bundle()))
            if (entry.path().filename().native().starts_with(prefix)) {
                std::ofstream(entry.path(), std::ios::app) << "x";
                return;
            }
        ADD_FAILURE() << "no copy " << prefix;
    }
};

TEST(FollowingARemoval, AFinishedRunIsCleanAndDeviceChangesComeBack)
{
    StartedRemoval removal;
    auto final = removal.report_until_final();
    EXPECT_EQ(final["status"], "clean");
    EXPECT_EQ(final["mutation_admission_locked"], false);
    EXPECT_EQ(final["cancellation_available"], false);
    EXPECT_TRUE(final.contains("removed")) << "the worker's own report keys stay";
    EXPECT_EQ(final["generation"], removal.generation());
    EXPECT_FALSE(fs::exists(removal.installed.runtime_root() / "active-mutation-lease.json"));
    EXPECT_TRUE(gateway::acquire_native_mutation_admission().has_value());

    // An upper-case generation is refused though its shape passes; a short
    // one is refused before anything is read.
    auto upper = removal.generation();
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto const& expected : { upper, removal.generation().substr(1) }) {
        auto refused = uninstall_report_for_generation(removal.path(), expected);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Quillmere couldn't verify the removal report. Please try again.");
    }
}

TEST(FollowingARemoval, TheFinalReportCarriesTheWorkersFailuresAndLeftInPlaceNotes)
{
    Json notes = Json::array({ "Remove the PATH line from ~/.bashrc.", 7, "Delete ~/bin/quillmere by hand." });
    StartedRemoval removal(Json { { "left_in_place", notes },
                                  { "failures",
                                    Json::array({ { { "category", "integration_check" },
                                                    { "label", "Integration" },
                                                    { "item", "Claude" },
                                                    { "error", "Open Claude and remove the Quillmere entry." },
                                                    { "failure_reason", "" },
                                                    { "extra", "dropped" } },
                                                  { { "category", "integration_check" }, { "item", 3 } } }) } });
    auto final = removal.report_until_final();
    EXPECT_EQ(final["status"], "partial");
    EXPECT_EQ(final["left_in_place"],
              Json::array({ "Remove the PATH line from ~/.bashrc.", "Delete ~/bin/quillmere by hand." }));
    ASSERT_TRUE(final["failures"].is_array());
    ASSERT_EQ(final["failures"].size(), 2u);
    EXPECT_EQ(final["failures"][0],
              (Json { { "category", "integration_check" },
                      { "label", "Integration" },
                      { "item", "Claude" },
                      { "error", "Open Claude and remove the Quillmere entry." },
                      { "failure_reason", "" } }));
    EXPECT_EQ(final["failures"][1],
              (Json { { "category", "integration_check" },
                      { "label", "" },
                      { "item", "" },
                      { "error", "" },
                      { "failure_reason", "" } }));
}

TEST(FollowingARemoval, AKilledWorkerIsResumedByTheNextReport)
{
    StartedRemoval removal(Json { { "hold_for_cancel", true } });
    auto first = removal.worker_pid();
    removal.kill_worker();
    auto lines = removal.lease_lines().size();
    auto report = removal.report();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["state"], "continuing");
    auto after = removal.lease_lines();
    ASSERT_EQ(after.size(), lines + 1) << "one resume recorded";
    EXPECT_NE(StartedRemoval::pid_of(after.back()), first);
    EXPECT_TRUE(platform::process_exists(removal.worker_pid()));

    // An altered worker copy: the next resume runs from the recovery copy.
    removal.kill_worker();
    removal.alter_copy("quillmere-agentd-controlled-worker-");
    ASSERT_TRUE(removal.report().has_value());
    EXPECT_THAT(removal.lease_lines().back()["worker_object_identity"]["path"].get<std::string>(),
                ::testing::HasSubstr("quillmere-agentd-controlled-recovery-"));

    // Both altered before the result: nothing can run it any more.
    removal.kill_worker();
    removal.alter_copy("quillmere-agentd-controlled-recovery-");
    auto stuck = removal.report();
    ASSERT_FALSE(stuck.has_value());
    EXPECT_EQ(stuck.error(), gateway::mutation_admission_uncertain());
}

TEST(FollowingARemoval, TwoReportsOnADeadWorkerResumeItOnce)
{
    StartedRemoval removal(Json { { "hold_for_cancel", true } });
    removal.kill_worker();
    auto lines = removal.lease_lines().size();
    auto a = std::async(std::launch::async, [&] { return removal.report(); });
    auto b = std::async(std::launch::async, [&] { return removal.report(); });
    auto first = a.get();
    auto second = b.get();
    EXPECT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(removal.lease_lines().size(), lines + 1);
    // The loser's child was killed and reaped: the only process of the
    // removal left is the recorded worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto pid : platform::list_process_ids()) {
        if (platform::process_is_zombie(pid)) {
            EXPECT_NE(::getpgid(pid), ::getpgid(removal.worker_pid())) << pid;
        }
    }
}

TEST(FollowingARemoval, CancelWhileRunningThenCancelled)
{
    StartedRemoval removal(Json { { "hold_for_cancel", true }, { "linger_after_cancel_ms", 2000 } });
    removal.await_running();
    for (int i = 0; i < 2; ++i) {
        auto cancelled = removal.cancel();
        ASSERT_TRUE(cancelled.has_value()) << "cancel " << i << ": " << cancelled.error();
        EXPECT_EQ((*cancelled)["status"], "cancel_requested");
        EXPECT_EQ((*cancelled)["message"], kCancelRecorded);
    }
    EXPECT_EQ(removal.report_until_final()["status"], "cancelled");

    auto wrong = cancel_uninstall_generation(removal.path(), removal.generation().substr(1), std::string(32, 'a'),
                                             std::string(64, 'a'));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "Quillmere couldn't verify which removal to cancel. Please try again.");
}

TEST(FollowingARemoval, PendingDiscoveryAndAcknowledgement)
{
    InstalledWorker empty;
    auto root = gateway::canonical_mutation_runtime_root();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(pending_uninstall_report_at_root(*root).value(), (Json { { "status", "none" } }));
}

TEST(FollowingARemoval, PendingWhileHeldThenAcknowledged)
{
    StartedRemoval removal(Json { { "hold_for_cancel", true } });
    auto root = removal.installed.runtime_root();
    auto pending = pending_uninstall_report_at_root(root);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    EXPECT_EQ((*pending)["status"], "pending");
    EXPECT_EQ((*pending)["report_path"], removal.path());
    EXPECT_EQ((*pending)["mutation_admission_locked"], true);
    auto early = acknowledge_uninstall_exit(removal.path(), removal.generation());
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), "Removal is still running. Quillmere will stay open.");

    ASSERT_TRUE(removal.cancel().has_value());
    removal.report_until_final();
    // A cancelled run is over, but not clean: it is still shown.
    EXPECT_EQ(pending_uninstall_report_at_root(root).value()["status"], "pending");
}

TEST(FollowingARemoval, ACleanRunIsAcknowledged)
{
    StartedRemoval removal;
    removal.report_until_final();
    EXPECT_EQ(pending_uninstall_report_at_root(removal.installed.runtime_root()).value(),
              (Json { { "status", "none" } }));
    auto acknowledged = acknowledge_uninstall_exit(removal.path(), removal.generation());
    ASSERT_TRUE(acknowledged.has_value()) << acknowledged.error();
    EXPECT_EQ(*acknowledged, (Json { { "status", "acknowledged" },
                                     { "generation", removal.generation() },
                                     { "report_path", removal.path() } }));
}

TEST(FollowingARemoval, ALeaseNamingALegacyFolderWithoutMetadataNeedsAttention)
{
    InstalledWorker installed;
    auto root = gateway::canonical_mutation_runtime_root().value();
    auto lease = gateway::testing::valid_lease(root);
    fs::create_directories(lease.report_path.parent_path());
    ASSERT_TRUE(gateway::write_new_binding(root / "active-mutation-lease.json", lease).has_value());
    auto pending = pending_uninstall_report_at_root(root);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    EXPECT_EQ(common::dump_json(*pending),
              common::dump_json(Json { { "status", "pending" },
                                       { "state", "needs_attention" },
                                       { "generation", lease.generation },
                                       { "owner_token", lease.owner_token },
                                       { "plan_digest", lease.plan_digest },
                                       { "mutation_admission_locked", true },
                                       { "cancellation_available", false },
                                       { "report_path", lease.report_path.native() },
                                       { "deadline_unix_ms", 0 },
                                       { "message", "Removal needs attention before Quillmere can start another "
                                                    "device change." } }));
}

}
}

namespace quillmere::removal {
namespace {

// Which removal wins is decided by the records' own creation times, then
// path, whatever time each folder itself carries.
TEST(FollowingARemoval, PendingDiscoveryFindsTheNewestRemovalByItsRecords)
{
    struct Folder {
        char generation_digit;
        std::uint64_t created_at;
        std::uint64_t written_ms;
        bool broken;
    };
    struct Case {
        char const* name;
        std::vector<Folder> folders;
        char newest; // 0: none proves real
    };
    constexpr std::uint64_t t = 1'700'000'000'000;
    Case cases[] = {
        { "times agree", { { '1', t, t + 5, false }, { '2', t + 60000, t + 60005, false }, { '3', t + 1000, t + 1005, false } }, '2' },
        { "the newest removal's folder changed a moment before an older one's",
          { { '1', t + 100, t + 900, false }, { '2', t + 500, t + 600, false } }, '2' },
        { "the newest folder's record is broken",
          { { '1', t, t + 5, false }, { '2', t + 60000, t + 60005, true }, { '3', t + 30000, t + 30005, false } }, '3' },
        { "a folder changed long after its removal was created",
          { { '1', t + 90000, t + 90005, false }, { '2', t, t + 500000, false } }, '1' },
        { "equal creation times fall to the path", { { '7', t, t + 5, false }, { '4', t, t + 9, false } }, '7' },
        { "a folder stamped a moment before its removal was created",
          { { '1', t + 50, t + 55, false }, { '2', t + 80, t + 10, false } }, '2' },
        { "a folder stamped on the whole second before its removal was created",
          { { '1', t + 50, t + 55, false }, { '2', t + 80, t, false } }, '2' },
        { "a folder stamped an hour before its removal was created (a clock stepped back)",
          { { '1', t + 50, t + 55, false }, { '2', t + 80, t - 3'600'000, false } }, '2' },
        { "a folder restored from a copy, stamped a day before every other",
          { { '1', t + 50, t + 55, false }, { '2', t + 60000, t - 86'400'000, false }, { '3', t + 100, t + 105, false } },
          '2' },
        { "nothing proves real", { { '1', t, t + 5, true } }, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledWorker home;
        auto root = gateway::canonical_mutation_runtime_root().value();
        for (auto const& folder : c.folders)
            testing::write_older_removal_folder(root, std::string(32, folder.generation_digit), folder.created_at,
                                                folder.written_ms, folder.broken);
        auto candidates = gateway::removal_folder_candidates_at_root(root);
        ASSERT_TRUE(candidates.has_value());
        auto newest = newest_uninstall_report_candidate(std::move(*candidates));
        if (!c.newest) {
            EXPECT_FALSE(newest.has_value());
            continue;
        }
        ASSERT_TRUE(newest.has_value());
        EXPECT_EQ(newest->generation, std::string(32, c.newest));
    }
}

}
}
