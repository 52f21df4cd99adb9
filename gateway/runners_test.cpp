/*
 * Checks what a runner answers when its work throws, fails, succeeds or is refused, and whether
 * the admission is held during the work and given back. All tests but the last go through
 * RunnerTest::run, which starts the runner on an async worker, so the work is handed to the
 * blocking pool; the last one submits to that pool itself to take the other branch. Whether a
 * guard is held is seen by trying for the update lock. Tests that record a lease release it again
 * at their end.
 */
#include "gateway/runners.h"
#include "gateway/command_gates.h"
#include "gateway/lease_fixture.h"
#include "common/pools.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace quillmere::gateway {
namespace {

namespace fs = std::filesystem;
using platform::InvokeResult;

// Each test gets a fresh fixture, and so its own home and diagnostics folder. The members must
// stay in this order, as each needs the one before: diag lies in home, and the environment
// variable is set from diag.
class RunnerTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    fs::path diag = home.path() / "diag";
    quillmere::testing::ScopedEnv dir { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", diag.string() };

    fs::path root() { return canonical_mutation_runtime_root().value(); }

    // Runs a runner the way a command task does, on an async worker, and
    // waits for its one answer.
    template<typename Start>
    InvokeResult run(Start start)
    {
        // Shared, as a promise can't be copied and an answer that comes after run has returned
        // must still find it alive.
        auto promise = std::make_shared<std::promise<InvokeResult>>();
        auto answers = std::make_shared<std::atomic<int>>(0);
        auto answered = promise->get_future();
        asio::post(common::async_workers(), [start = std::move(start), promise, answers]() mutable {
            start([promise, answers](InvokeResult result) {
                // Setting a promise twice would throw; the counter keeps the first answer and just
                // counts a second.
                if (answers->fetch_add(1) == 0)
                    promise->set_value(std::move(result));
            });
        });
        // An EXPECT, because gtest's fatal checks need a function that returns void.
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto result = answered.get();
        // Gives a second answer 20 ms to turn up before the count is read; without the wait it
        // could come after the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(answers->load(), 1) << "answered more than once";
        return result;
    }
};

// The full return types let these fit Work of either failure type; they throw before any result
// exists.
std::expected<Json, std::string> throws_text() { throw std::runtime_error("boom"); }
std::expected<Json, RuntimeSurfaceError> throws_runtime() { throw std::runtime_error("boom"); }

TEST_F(RunnerTest, PlainAndMutationRunnersAnswerTheWorkerStoppedText)
{
    auto plain = run([](platform::Reply answer) { desktop_blocking("group members", throws_text, std::move(answer)); });
    ASSERT_FALSE(plain.has_value());
    ASSERT_TRUE(plain.error().is_string());
    auto text = plain.error().get<std::string>();
    EXPECT_TRUE(text.starts_with("group members worker stopped: ")) << text;
    // The task number is left out of the check: the counter runs on through the process, so its
    // value depends on which tests ran before.
    EXPECT_NE(text.find("panicked with message \"boom\""), std::string::npos) << text;

    // The command goes to the gate and the label into the text, so the answer starts with "append
    // diagnostic" and not with the command.
    auto mutation = run([](platform::Reply answer) {
        desktop_mutation_blocking("desktop_append_diagnostic", "append diagnostic", throws_text, std::move(answer));
    });
    ASSERT_FALSE(mutation.has_value());
    EXPECT_TRUE(mutation.error().get<std::string>().starts_with("append diagnostic worker stopped: "));
    // The admission was given back although the work died.
    EXPECT_TRUE(try_acquire_update_lock(root()).has_value());
}

// Compares the whole answer, so any worker-stopped text added to the sentence would fail. Work
// that returns normally must not bring the sentence in at all.
TEST_F(RunnerTest, AWordedReadAnswersItsOwnSentenceWhenItsWorkDies)
{
    auto read = run([](platform::Reply answer) {
        desktop_blocking_worded("Quillmere could not check local network access.", throws_text, std::move(answer));
    });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), Json("Quillmere could not check local network access."));
    auto answered = run([](platform::Reply answer) {
        desktop_blocking_worded("unused", []() -> std::expected<Json, std::string> { return Json { { "busy", false } }; },
                                std::move(answer));
    });
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ((*answered)["busy"], false);
}

// The general sentence and the raw text travel apart: typed_message never names the label, and the
// worker-stopped text goes to legacy_message.
TEST_F(RunnerTest, FlowReadRunnerWrapsTheWorkerStoppedText)
{
    auto result = run([](platform::Reply answer) {
        desktop_flow_read_blocking(
            "contact history",
            []() -> std::expected<Json, DaemonToolPayloadFailure> { throw std::runtime_error("boom"); },
            std::move(answer));
    });
    ASSERT_FALSE(result.has_value());
    auto const& failure = result.error();
    EXPECT_EQ(failure["kind"], "malformed");
    EXPECT_EQ(failure["provenance"], "bridge");
    EXPECT_EQ(failure["typed_message"], "This information could not be read just now.");
    EXPECT_TRUE(failure["legacy_message"].get<std::string>().starts_with("contact history worker stopped: "));
    EXPECT_TRUE(failure["data"].is_null());
    EXPECT_TRUE(failure["code"].is_null());
    EXPECT_TRUE(failure["wait_seconds"].is_null());
}

// These three runners use Death::RuntimeCrash, so they must give the same error and each leave one
// trace line. The two gated ones also show that the trace can be written while the admission is
// held.
TEST_F(RunnerTest, OrvikRunnersAnswerRuntimeCrashAndTraceIt)
{
    struct Case {
        char const* name;
        std::function<void(platform::Reply)> start;
    };
    Case cases[] = {
        { "runtime read",
          [](platform::Reply answer) { desktop_runtime_read_blocking("seat rules list", throws_runtime, std::move(answer)); } },
        { "acquiring",
          [](platform::Reply answer) {
              // This name must be in the acquisition table, or the gate would answer with a
              // permission error before the work could throw. The settling case below needs a name
              // outside it for the same reason.
              desktop_acquiring_mutation_blocking("desktop_orvik_service_start", "orvik service start", throws_runtime,
                                                  std::move(answer));
          } },
        { "settling",
          [](platform::Reply answer) {
              desktop_settling_mutation_blocking("desktop_contact_delete_confirm", "contact delete confirm",
                                                 throws_runtime, std::move(answer));
          } },
    };
    int traced = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.start);
        ASSERT_FALSE(result.has_value());
        auto const& error = result.error();
        EXPECT_EQ(error["category"], "runtime_crash");
        EXPECT_EQ(error["state"], "failed");
        EXPECT_EQ(error["message"], "The local service stopped while handling this request.");
        EXPECT_EQ(error["next_action"], "Open Runtime in Systems to start it again.");
        // The log isn't cleared between cases, so the expected count goes 1, 2, 3. A crash traced
        // twice would already give 2 in the first round.
        ++traced;
        auto log = testing::read_text(diag / "diagnostics.log");
        int lines = 0;
        for (auto at = log.find("| runtime-acquisition | "); at != std::string::npos;
             at = log.find("| runtime-acquisition | ", at + 1))
            ++lines;
        EXPECT_EQ(lines, traced);
    }
}

// Shows which errors for_teammate_action rewords: the first three categories lose the daemon's
// words, while InvalidInput keeps them. The work returns its failure here and doesn't throw, so
// the answer comes from teammate_json and not from death_answer.
TEST_F(RunnerTest, OrvikRunnersPassFailuresThroughTheTeammateWording)
{
    struct Case {
        RuntimeFailureCategory category;
        std::string expected;
    };
    Case cases[] = {
        { RuntimeFailureCategory::Unreachable, "Quillmere couldn't get this ORvik ready. Try again or check Systems." },
        { RuntimeFailureCategory::NotRunning, "Quillmere couldn't get this ORvik ready. Try again or check Systems." },
        { RuntimeFailureCategory::HealthTimeout, "Quillmere couldn't get this ORvik ready. Try again or check Systems." },
        { RuntimeFailureCategory::InvalidInput, "the daemon's own words" },
    };
    for (auto const& c : cases) {
        // c can be captured by reference because run waits for the answer before the loop moves
        // on.
        auto result = run([&c](platform::Reply answer) {
            desktop_acquiring_mutation_blocking(
                "desktop_orvik_service_start", "orvik service start",
                [&c]() -> std::expected<Json, RuntimeSurfaceError> {
                    return std::unexpected(RuntimeSurfaceError::make(c.category, "the daemon's own words"));
                },
                std::move(answer));
        });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error()["message"], c.expected) << category_name(c.category);
    }
}

// Each runner gets a name that belongs to the other. desktop_group_send is outside the acquisition
// table and desktop_contact_delete is in it, so both fail the comparison in runner_gate.
TEST_F(RunnerTest, OrvikGatesRefuseMisclassifiedNamesWithoutRunningTheWork)
{
    struct Case {
        char const* name;
        std::function<void(platform::Reply, Work<RuntimeSurfaceError>)> start;
    };
    Case cases[] = {
        { "acquiring runner with a name outside runtime acquisition",
          [](platform::Reply answer, Work<RuntimeSurfaceError> work) {
              desktop_acquiring_mutation_blocking("desktop_group_send", "group send", std::move(work), std::move(answer));
          } },
        { "settling runner with a runtime acquisition name",
          [](platform::Reply answer, Work<RuntimeSurfaceError> work) {
              desktop_settling_mutation_blocking("desktop_contact_delete", "contact delete", std::move(work),
                                                 std::move(answer));
          } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto result = run([&c, ran](platform::Reply answer) {
            c.start(std::move(answer), [ran]() -> std::expected<Json, RuntimeSurfaceError> {
                ran->store(true);
                return Json();
            });
        });
        EXPECT_FALSE(ran->load());
        ASSERT_FALSE(result.has_value());
        // This message shows that the classification refused, and not the admission behind it.
        EXPECT_EQ(result.error()["message"], kUnclassifiedOrvikAction);
        EXPECT_EQ(result.error()["category"], "permission");
        EXPECT_EQ(result.error()["state"], "failed");
        EXPECT_EQ(result.error()["request_attempts"], 1);
        EXPECT_EQ(result.error()["spawn_attempted"], false);
    }
}

TEST_F(RunnerTest, DeviceChangeIsRefusedDuringARemovalAndRunsOnceItIsReleased)
{
    auto r = root();
    auto lease = testing::valid_lease(r);
    ASSERT_TRUE(testing::record_lease(r, lease).has_value());
    auto ran = std::make_shared<std::atomic<int>>(0);
    // start is copied into each run; the copies share one counter, so the final 1 covers both
    // tries and proves the refused one never ran.
    auto start = [ran](platform::Reply answer) {
        desktop_mutation_blocking(
            "desktop_keepalive_set", "keepalive set",
            [ran]() -> std::expected<Json, std::string> {
                ++*ran;
                return Json(true);
            },
            std::move(answer));
    };
    auto refused = run(start);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kRemovalBeingPrepared);
    EXPECT_EQ(ran->load(), 0);
    ASSERT_TRUE(release_active_mutation_lease(r, lease).has_value());
    auto admitted = run(start);
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(*admitted, true);
    EXPECT_EQ(ran->load(), 1);
    EXPECT_TRUE(try_acquire_update_lock(r).has_value()) << "a lock was left held";
}

TEST_F(RunnerTest, TheGuardIsHeldWhileTheWorkRuns)
{
    auto r = root();
    // Starts as true, so a work that never ran fails the test as well.
    auto lock_free_during_work = std::make_shared<std::atomic<bool>>(true);
    auto result = run([r, lock_free_during_work](platform::Reply answer) {
        desktop_mutation_blocking(
            "desktop_keepalive_set", "keepalive set",
            [r, lock_free_during_work]() -> std::expected<Json, std::string> {
                // A lock got here would be a temporary and be let go at the end of the statement,
                // so the probe leaves nothing held.
                lock_free_during_work->store(try_acquire_update_lock(r).has_value());
                return Json(nullptr);
            },
            std::move(answer));
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(lock_free_during_work->load()) << "a removal could have recorded its lease mid-change";
    EXPECT_TRUE(try_acquire_update_lock(r).has_value());
}

TEST_F(RunnerTest, OnTheBlockingPoolTheGateAndTheWorkRunOnTheCallingThread)
{
    // The handler starts bodies on the blocking pool: there a runner hands
    // nothing on. It answers before it returns, from the body's own thread,
    // with the guard held during the work and released before the answer.
    auto r = root();
    // Each flag starts with the value the test must not find, so a step that didn't happen fails
    // its check.
    struct Seen {
        std::thread::id body, work, answer;
        bool answered_before_return { false };
        bool lock_free_during_work { true };
        bool lock_free_at_answer { false };
    };
    auto seen = std::make_shared<Seen>();
    std::promise<void> done;
    common::blocking_pool().submit([&, seen, r] {
        seen->body = std::this_thread::get_id();
        desktop_mutation_blocking(
            "desktop_keepalive_set", "keepalive set",
            [seen, r]() -> std::expected<Json, std::string> {
                seen->work = std::this_thread::get_id();
                seen->lock_free_during_work = try_acquire_update_lock(r).has_value();
                return Json(true);
            },
            [seen, r](InvokeResult) {
                seen->answer = std::this_thread::get_id();
                seen->answered_before_return = true;
                seen->lock_free_at_answer = try_acquire_update_lock(r).has_value();
            });
        // An ASSERT would return from the lambda on failure and leave done unset, and the test
        // would then wait its full 10 seconds.
        EXPECT_TRUE(seen->answered_before_return);
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // seen can be read from here on: done was set after the last write to it, and the wait orders
    // the two.
    EXPECT_EQ(seen->work, seen->body);
    EXPECT_EQ(seen->answer, seen->body);
    EXPECT_FALSE(seen->lock_free_during_work);
    EXPECT_TRUE(seen->lock_free_at_answer);

    // A refusal there is answered at once as well, and the work never runs.
    auto lease = testing::valid_lease(r);
    // From here the gate refuses, because the lease stands until it is released at the end.
    ASSERT_TRUE(testing::record_lease(r, lease).has_value());
    std::promise<InvokeResult> refused;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    common::blocking_pool().submit([&, ran] {
        desktop_mutation_blocking(
            "desktop_keepalive_set", "keepalive set",
            [ran]() -> std::expected<Json, std::string> {
                ran->store(true);
                return Json(true);
            },
            [&](InvokeResult result) { refused.set_value(std::move(result)); });
    });
    auto refusal = refused.get_future().get();
    ASSERT_FALSE(refusal.has_value());
    EXPECT_EQ(refusal.error(), kRemovalBeingPrepared);
    EXPECT_FALSE(ran->load());
    ASSERT_TRUE(release_active_mutation_lease(r, lease).has_value());
}

}
}
