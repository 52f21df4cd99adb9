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
        // Unicode white space around the number is trimmed as ASCII's is.
        { "\u00a090\u2003", 90 },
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

// Moves `clock` and returns once the supervisor has looked at the new time:
// it began two waits since, and the second began after a look.
void advance_and_settle(common::ManualClock& clock, std::chrono::milliseconds by)
{
    clock.advance(by);
    auto const seen = clock.waits_begun();
    while (clock.waits_begun() < seen + 2)
        std::this_thread::yield();
}

// A hidden launch (no page paints a snapshot) releases the launch pass when
// 45 s have passed, and the pass follows 3 s later; the time is moved by hand.
TEST(KeepaliveSupervisorLoop, HiddenLaunchFallsBackAfterFortyFiveSeconds)
{
    quillmere::testing::TempHome home;
    auto const diag = home.path() / "diag";
    std::filesystem::create_directories(diag);
    quillmere::testing::ScopedEnv diag_env("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", diag.string());
    quillmere::testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", (home.path() / "no-agentd").string());
    // Earlier cases of this program noted a painted snapshot and counted
    // passes; this one is the process's first launch.
    testing::forget_keepalive_first_snapshot();
    {
        std::lock_guard lock(keepalive_state_lock());
        keepalive_state() = {};
    }
    auto const log = [&] { return common::read_file(diag / "diagnostics.log").value_or(""); };
    auto const released = std::string("keepalive | launch pass released by ");
    auto const summary = std::string(
        "keepalive | launch pass: 0 records, 0 ignited, 0 already live, 0 failed, 0 deferred, 0 declined, "
        "enabled=true");

    common::ManualClock clock;
    std::thread supervisor([&] { keepalive_supervise(clock, [] { return false; }); });
    // The launch wait has taken its deadline from the clock as it stands.
    while (clock.waits_begun() == 0)
        std::this_thread::yield();

    advance_and_settle(clock, 44'999ms);
    EXPECT_EQ(log().find(released), std::string::npos) << log();

    advance_and_settle(clock, 1ms);
    EXPECT_NE(log().find(released
                         + "the startup fallback: no snapshot painted within 45 s (a hidden or slow launch); "
                           "supervision is not switched off by it"),
              std::string::npos)
        << log();
    advance_and_settle(clock, 2'999ms);
    EXPECT_EQ(log().find(summary), std::string::npos) << log();

    // The last millisecond of the pause lets the pass run; the supervisor
    // ends after it, as told.
    clock.advance(1ms);
    supervisor.join();
    auto const written = log();
    auto const fallback = written.find(released);
    auto const pass = written.find(summary);
    ASSERT_NE(pass, std::string::npos) << written;
    EXPECT_LT(fallback, pass);
    EXPECT_EQ(written.find(released, fallback + 1), std::string::npos) << written;
}

}
}
