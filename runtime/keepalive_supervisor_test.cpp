#include "runtime/keepalive_supervisor.h"
#include "runtime/keepalive_state.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

namespace quillmere::runtime {
namespace {

using namespace std::chrono_literals;

TEST(KeepaliveTick, ReadsTheVariableWithItsBounds)
{
    struct Case {
        std::optional<std::string_view> value;
        long long seconds;
    };
    Case const cases[] = {
        { std::nullopt, 120 }, { "", 120 },       { "abc", 120 },  { "-90", 120 },
        { "+", 120 },          { " 90 ", 90 },    { "+90", 90 },   { "++90", 120 },
        { "10", 60 },          { "60", 60 },      { "61", 61 },    { "9 0", 120 },
        { "0x5a", 120 },       { "99999999999999999999999", 120 }, { "\t3600\n", 3600 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(keepalive_tick_from(c.value).count(), c.seconds) << (c.value ? *c.value : "<unset>");

    quillmere::testing::TempHome home;
    {
        quillmere::testing::ScopedEnv tick("QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS", " 90 ");
        EXPECT_EQ(keepalive_tick(), 90s);
    }
    {
        quillmere::testing::ScopedEnv tick("QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS", "abc");
        EXPECT_EQ(keepalive_tick(), 120s);
    }
    // A tick that cannot be added to now still waits (and a request ends it).
    EXPECT_GT(keepalive_tick_from("18446744073709551615").count(), 0);
}

TEST(KeepaliveWake, RequestEndsTheTickWaitAndIsConsumed)
{
    // A request made while no one waits (a pass running) ends the next wait at once.
    keepalive_request_pass();
    auto const began = std::chrono::steady_clock::now();
    keepalive_wait_for_next_pass(std::chrono::seconds(3600));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

    // The request was consumed; a new one from another thread wakes a waiter.
    auto waiter = std::async(std::launch::async, [] { keepalive_wait_for_next_pass(std::chrono::seconds(3600)); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    keepalive_request_pass();
    EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
}

TEST(KeepaliveWake, LaunchWaitEndsAtTheFirstSnapshotNotAtARequest)
{
    // A requested pass does not shorten the launch wait.
    keepalive_request_pass();
    auto const deadline = std::chrono::steady_clock::now() + 200ms;
    EXPECT_TRUE(keepalive_wait_for_launch(deadline));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);

    auto launch = std::async(std::launch::async,
                             [] { return keepalive_wait_for_launch(std::chrono::steady_clock::now() + 3600s); });
    EXPECT_EQ(launch.wait_for(100ms), std::future_status::timeout);
    keepalive_note_first_snapshot();
    ASSERT_EQ(launch.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(launch.get());
    // Painted before the wait began: it returns at once.
    EXPECT_FALSE(keepalive_wait_for_launch(std::chrono::steady_clock::now() + 3600s));
    // The request made above still ends the first tick wait at once.
    keepalive_wait_for_next_pass(std::chrono::seconds(3600));
}

TEST(KeepaliveGuardedPass, ReleasesStartingRecordsAndContinues)
{
    quillmere::testing::TempHome home;
    {
        std::lock_guard lock(keepalive_state_lock());
        keepalive_state() = {};
        keepalive_state().pass = 7;
    }
    auto pass = [] {
        std::lock_guard lock(keepalive_state_lock());
        auto& queued = keepalive_state().records["a"];
        queued.phase = KeepalivePhase::Starting;
        queued.last_attempt_pass = 7;
        keepalive_state().records["b"].phase = KeepalivePhase::Attention;
        throw std::runtime_error("probe thread broke");
    };
    EXPECT_EQ(keepalive_guarded_pass(pass), "probe thread broke");
    {
        std::lock_guard lock(keepalive_state_lock());
        auto const& records = keepalive_state().records;
        EXPECT_EQ(records.at("a").phase, KeepalivePhase::Watching);
        EXPECT_FALSE(records.at("a").last_attempt_pass);
        EXPECT_EQ(records.at("b").phase, KeepalivePhase::Attention);
    }
    EXPECT_EQ(keepalive_guarded_pass([] { throw 42; }), "a panic with an unprintable payload");
    EXPECT_EQ(keepalive_guarded_pass([] {}), std::nullopt);
}

// The one test that waits for real: a hidden launch (no page paints a
// snapshot) releases the launch pass at 45 s, and the pass follows 3 s later.
TEST(KeepaliveSupervisorLoop, HiddenLaunchFallsBackAfterFortyFiveSeconds)
{
    quillmere::testing::TempHome home;
    auto const diag = home.path() / "diag";
    std::filesystem::create_directories(diag);
    quillmere::testing::ScopedEnv diag_env("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", diag.string());
    quillmere::testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", (home.path() / "no-agentd").string());
    auto const began = std::chrono::steady_clock::now();
    // The loop never returns; the process ends it, as in the application.
    std::thread(keepalive_supervisor_loop).detach();

    auto const summary = std::string(
        "launch pass: 0 records, 0 ignited, 0 already live, 0 failed, 0 deferred, 0 declined, enabled=true");
    std::string log;
    while (std::chrono::steady_clock::now() - began < 60s) {
        log = common::read_file(diag / "diagnostics.log").value_or("");
        if (log.find(summary) != std::string::npos)
            break;
        std::this_thread::sleep_for(250ms);
    }
    auto const took = std::chrono::steady_clock::now() - began;
    auto const fallback = log.find(
        "keepalive | launch pass released by the startup fallback: no snapshot painted within 45 s (a hidden or slow "
        "launch); supervision is not switched off by it");
    auto const pass = log.find("keepalive | " + summary);
    ASSERT_NE(fallback, std::string::npos) << log;
    ASSERT_NE(pass, std::string::npos) << log;
    EXPECT_LT(fallback, pass);
    EXPECT_GE(took, 48s);
    EXPECT_LT(took, 55s);
}

}
}
