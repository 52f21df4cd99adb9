#include "runtime/acquisition.h"
#include "runtime/health_probe.h"
#include "runtime/keepalive_state.h"
#include "runtime/liveness_batch.h"
#include "runtime/relaunch.h"
#include "runtime/start_fixture.h"
#include "gateway/app_data.h"
#include "common/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::runtime {
namespace {

using standin::testing::StandinDaemon;
using standin::testing::StandinOptions;
using standin::testing::write_script;
using ::testing::HasSubstr;
using Category = gateway::RuntimeFailureCategory;
using common::Json;
namespace fs = std::filesystem;

class AcquisitionTest : public testing::StartFixture {};

TEST_F(AcquisitionTest, RestingOrvikIsRecoveredAndTheBlockGoesLast)
{
    auto rec = record("a");
    auto refused = request_with_runtime_acquisition(rec, "GET", "/healthz/details", std::nullopt,
                                                    std::chrono::seconds(2), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().category, Category::NotRunning);
    EXPECT_EQ(refused.error().request_attempts, 1);
    EXPECT_TRUE(serve_runs().empty());

    auto recovered = request_with_runtime_acquisition(rec, "GET", "/healthz/details", std::nullopt,
                                                      std::chrono::seconds(2), true);
    ASSERT_TRUE(recovered) << recovered.error().to_json().dump();
    ASSERT_TRUE(recovered->is_object());
    auto last = std::prev(recovered->end());
    EXPECT_EQ(last.key(), "runtime_acquisition");
    auto block = last.value();
    EXPECT_GT(block["checked_at_ms"].get<std::uint64_t>(), 0u);
    block.erase("checked_at_ms");
    EXPECT_EQ(block, (Json { { "state", "recovered" }, { "request_attempts", 2 }, { "spawn_attempted", true } }));
    auto keys = Json::array();
    for (auto const& [key, _] : last.value().items())
        keys.push_back(key);
    EXPECT_EQ(keys, Json({ "state", "checked_at_ms", "request_attempts", "spawn_attempted" }));

    write_script({ { "rules", { Json { { "path", "/api/v1/list" }, { "body", Json::array({ 1, 2 }) } },
                                Json { { "path", "/api/v1/denied" }, { "status", 401 }, { "body", Json::object() } } } } });
    auto wrapped = request_with_runtime_acquisition(rec, "GET", "/api/v1/list", std::nullopt, std::chrono::seconds(2), true);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ((*wrapped)["data"], Json::array({ 1, 2 }));
    EXPECT_EQ((*wrapped)["runtime_acquisition"]["state"], "available");
    EXPECT_EQ(wrapped->begin().key(), "data");

    auto denied = request_with_runtime_acquisition(rec, "GET", "/api/v1/denied", std::nullopt, std::chrono::seconds(2), true);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().category, Category::Authentication);
    EXPECT_EQ(serve_runs().size(), 1u);
}

TEST(RuntimeAcquisitionMeta, ExistingKeyKeepsItsPlace)
{
    common::ManualClock clock(5);
    auto answer = with_runtime_acquisition_meta(Json { { "runtime_acquisition", 1 }, { "rows", 2 } }, "available", 1, false, clock);
    EXPECT_EQ(answer.dump(),
              R"({"runtime_acquisition":{"state":"available","checked_at_ms":5,"request_attempts":1,"spawn_attempted":false},"rows":2})");
    EXPECT_EQ(with_runtime_acquisition_meta("text", "recovered", 2, true, clock).dump(),
              R"({"data":"text","runtime_acquisition":{"state":"recovered","checked_at_ms":5,"request_attempts":2,"spawn_attempted":true}})");
}

TEST_F(AcquisitionTest, RelaunchBecomesDueOnlyForThreeRefusalsInsideTheWindow)
{
    common::ManualClock clock;
    struct Case {
        char const* name;
        std::vector<std::optional<Category>> outcomes;
        std::chrono::seconds gap;
        bool self_spawned;
        bool due;
    } cases[] = {
        { "three within 300 s", { Category::NotRunning, Category::NotRunning, Category::NotRunning }, std::chrono::seconds(100), true, true },
        { "three 301 s apart", { Category::NotRunning, Category::NotRunning, Category::NotRunning }, std::chrono::seconds(301), true, false },
        { "started by someone else", { Category::NotRunning, Category::NotRunning, Category::NotRunning }, std::chrono::seconds(1), false, false },
        { "another category resets", { Category::NotRunning, Category::NotRunning, Category::Unreachable, Category::NotRunning, Category::NotRunning },
          std::chrono::seconds(1), true, false },
        { "a success resets", { Category::NotRunning, Category::NotRunning, std::nullopt, Category::NotRunning }, std::chrono::seconds(1), true, false },
    };
    int serial = 0;
    for (auto const& c : cases) {
        daemon_link::RegistryRecord rec = record("a");
        rec.orvik_id = "relaunch-" + std::to_string(++serial);
        if (c.self_spawned)
            mark_self_spawned(runtime_ignite_key(rec));
        for (auto const& outcome : c.outcomes) {
            record_request_outcome(rec, false, outcome, clock);
            clock.advance(c.gap);
        }
        EXPECT_EQ(relaunch_due(rec), c.due) << c.name;
    }

    // The due relaunch is granted once while the daemon stays silent.
    daemon_link::RegistryRecord rec = record("a");
    rec.orvik_id = "relaunch-1";
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(daemon_relaunch_permit(rec));
    auto trace = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(trace, HasSubstr("self-spawned local service stayed refused; spending the one automatic relaunch"));
    EXPECT_FALSE(daemon_relaunch_permit(rec));

    gateway::RuntimeSurfaceError error = gateway::RuntimeSurfaceError::make(Category::NotRunning, "m");
    auto marked = mark_auto_relaunch(std::unexpected(error), true);
    EXPECT_EQ(marked.error().to_json()["auto_relaunch"], true);
    auto answer = mark_auto_relaunch(Json { { "runtime_acquisition", { { "state", "recovered" } } } }, true);
    EXPECT_EQ((*answer)["runtime_acquisition"]["auto_relaunch"], true);
    EXPECT_EQ(*mark_auto_relaunch(Json { { "x", 1 } }, true), (Json { { "x", 1 } }));
    EXPECT_FALSE(mark_auto_relaunch(std::unexpected(error), false).error().detail);
}

TEST(LivenessOfAnswer, Verdicts)
{
    using daemon_link::ErrorKind;
    struct Case {
        std::expected<std::string_view, ErrorKind> answer;
        LivenessVerdict verdict;
    } cases[] = {
        { std::string_view(""), LivenessVerdict::Stopped },
        { std::string_view("HTT"), LivenessVerdict::Busy },
        { std::string_view("HTTP/1.1 503"), LivenessVerdict::Answered },
        { std::string_view("hello"), LivenessVerdict::Busy },
        { std::unexpected(ErrorKind::ConnectionReset), LivenessVerdict::Stopped },
        { std::unexpected(ErrorKind::BrokenPipe), LivenessVerdict::Stopped },
        { std::unexpected(ErrorKind::UnexpectedEof), LivenessVerdict::Stopped },
        { std::unexpected(ErrorKind::TimedOut), LivenessVerdict::Busy },
        { std::unexpected(ErrorKind::WouldBlock), LivenessVerdict::Busy },
    };
    for (auto const& c : cases)
        EXPECT_EQ(daemon_liveness_of_answer(c.answer), c.verdict) << (c.answer ? std::string(*c.answer) : "error");
}

TEST_F(AcquisitionTest, ProbeAgainstTheDaemon)
{
    auto daemon = StandinDaemon::start(StandinOptions { .orvik_id = "a" });
    ASSERT_TRUE(daemon) << daemon.error();
    auto rec = record("a");
    rec.ipc_endpoint = (*daemon)->endpoint();
    struct Case {
        char const* name;
        std::optional<Json> rule;
        bool reachable;
        char const* trace;
    } cases[] = {
        { "answers", std::nullopt, true, "" },
        { "answers 503", Json { { "path", "/healthz" }, { "status", 503 }, { "body", Json::object() } }, true, "" },
        { "silent", Json { { "path", "/healthz" }, { "stall", true } }, true, "did not answer in time" },
        { "hangs up", Json { { "path", "/healthz" }, { "close", true } }, false, "hung up without answering" },
    };
    for (auto const& c : cases) {
        write_script({ { "rules", c.rule ? Json::array({ *c.rule }) : Json::array() } });
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(daemon_ipc_reachable(rec), c.reachable) << c.name;
        auto trace = ::testing::internal::GetCapturedStderr();
        if (*c.trace)
            EXPECT_THAT(trace, HasSubstr(c.trace)) << c.name;
        else
            EXPECT_EQ(trace, "") << c.name;
    }
    rec.ipc_endpoint = (data_dir("a") / "none.sock").string();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(daemon_ipc_reachable(rec));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AcquisitionTest, LivenessBatchMembersAndKeepaliveFields)
{
    auto daemon = StandinDaemon::start(StandinOptions { .orvik_id = "a" });
    ASSERT_TRUE(daemon) << daemon.error();
    m_records.clear();
    register_json((*daemon)->registry_record());
    auto root = daemon_link::orvik_root_dir();
    auto batch = daemon_liveness_batch_at(root, { "a", "a", "ghost" });
    EXPECT_GT(batch["checked_at_ms"].get<std::int64_t>(), 0);
    auto const& results = batch["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results["a"], (Json { { "service", "running" }, { "keepalive", "watching" }, { "will_retry", true } }));
    EXPECT_EQ(results["ghost"], (Json { { "service", "unknown" }, { "keepalive", "watching" }, { "will_retry", true } }));

    {
        std::lock_guard lock(keepalive_state_lock());
        auto& parked = keepalive_state().records["ghost"];
        parked.phase = KeepalivePhase::Attention;
        parked.attention = "Needs you.";
    }
    auto with_parked = daemon_liveness_batch_at(root, { "ghost" });
    EXPECT_EQ(with_parked["results"]["ghost"], (Json { { "service", "unknown" }, { "keepalive", "attention" },
                                                       { "will_retry", false }, { "attention", "Needs you." } }));
    daemon_link::RegistryRecord ghost;
    ghost.orvik_id = "ghost";
    keepalive_manual_open_begin(ghost);
    keepalive_manual_connects().fetch_sub(1);
    EXPECT_EQ(daemon_liveness_batch_at(root, { "ghost" })["results"]["ghost"]["keepalive"], "watching");

    auto folder = gateway::app_data_dir();
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(common::write_file_atomically(folder / "residency-state.json", R"({"keep_orviks_available":false})"));
    auto off = daemon_liveness_batch_at(root, { "a", "ghost" });
    for (auto const& [id, member] : off["results"].items()) {
        EXPECT_EQ(member["keepalive"], "off") << id;
        EXPECT_EQ(member["will_retry"], false) << id;
    }
    EXPECT_TRUE(daemon_liveness_batch_at(root, {})["results"].empty());
}

TEST_F(AcquisitionTest, LivenessBatchRunsAtMostFourProbesAtOnce)
{
    auto daemon = StandinDaemon::start(StandinOptions { .orvik_id = "a" });
    ASSERT_TRUE(daemon) << daemon.error();
    m_records.clear();
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        auto record = (*daemon)->registry_record();
        record["orvik_id"] = "o" + std::to_string(i);
        register_json(record);
        ids.push_back("o" + std::to_string(i));
    }
    // Each answer takes 300 ms, well inside the probe's 500 ms limit.
    write_script({ { "rules", { Json { { "path", "/healthz" }, { "delay_ms", 300 } } } } });
    auto started = std::chrono::steady_clock::now();
    auto batch = daemon_liveness_batch_at(daemon_link::orvik_root_dir(), ids);
    auto spent = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(batch["results"].size(), 10u);
    for (auto const& [id, member] : batch["results"].items())
        EXPECT_EQ(member["service"], "running") << id;
    std::vector<std::int64_t> arrivals;
    for (auto const& line : standin::testing::read_log("http"))
        if (line.value("target", std::string()) == "/healthz")
            arrivals.push_back(line["at_ms"].get<std::int64_t>());
    ASSERT_EQ(arrivals.size(), 10u);
    std::sort(arrivals.begin(), arrivals.end());
    // Probes that overlap arrive within one answer time of each other.
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        auto together = std::count_if(arrivals.begin(), arrivals.end(),
                                      [&](auto at) { return at >= arrivals[i] && at < arrivals[i] + 250; });
        EXPECT_LE(together, 4) << i;
    }
    EXPECT_GE(spent, std::chrono::milliseconds(900));
}

}
}
