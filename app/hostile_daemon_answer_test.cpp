// A daemon answering with JSON built to hurt: nested far beyond any record,
// or one object of 300,000 keys. The snapshot answers, spending less
// processor time on them than its window is long, and the connect command
// fails as it does for any answer of that kind; the process lives.

#include "app/testing/handler_harness.h"
#include "daemon_link/projection_snapshot.h"
#include "standin/testing/standin_process.h"
#include "common/testing/large_json.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace quillmere::app {
namespace {

using common::Json;

// The processor time this process has used, every thread of it.
std::chrono::nanoseconds process_cpu()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(HostileDaemonAnswers, SnapshotAnswersInItsWindowAndConnectFailsAsUsual)
{
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    auto daemon = standin::testing::StandinDaemon::start(standin::testing::StandinOptions { .orvik_id = "a" });
    ASSERT_TRUE(daemon) << daemon.error();
    standin::testing::write_registry({ (*daemon)->registry_record() });

    struct Case {
        char const* name;
        std::string body;
        char const* connect_failure; // as for any answer of its kind
    } cases[] = {
        // Unreadable, like any malformed answer.
        { "100,000 nested arrays", quillmere::testing::nested_arrays_text(100'000),
          "The local service stopped while handling this request." },
        // Readable, but says nothing of readiness (as `{}` would not).
        { "an object of 300,000 keys", quillmere::testing::object_text(300'000), "The local service did not become ready in time." },
    };
    for (auto const& c : cases) {
        // Every request to the daemon is answered with the body.
        standin::testing::write_script(
            Json { { "rules", Json::array({ Json { { "orvik", "a" }, { "body_text", c.body } } }) } });
        auto cpu_started = process_cpu();
        auto snapshot = shell.call("desktop_projection_snapshot", Json::object());
        auto snapshot_cpu = process_cpu() - cpu_started;
        ASSERT_TRUE(snapshot.has_value()) << c.name << ": " << snapshot.error();
        ASSERT_EQ((*snapshot)["roster"].size(), 1u) << c.name;
        EXPECT_EQ((*snapshot)["roster"][0]["orvik_id"], "a") << c.name;
        EXPECT_EQ((*snapshot)["roster"][0]["standby_sessions"], Json(nullptr)) << c.name;
        // What such an answer costs the build is processor time, read or
        // refused; a wait for it ends at the question's limit, and one that
        // never ended would leave the call unanswered. Processor time is
        // what a loaded machine stretches least: its elapsed time went past
        // the window's length at a load of 60.
        EXPECT_LT(snapshot_cpu, daemon_link::kDutyWindow + daemon_link::kDutyQuestionLimit) << c.name;

        auto connect = shell.call("desktop_projection_connect_bot", Json { { "orvikId", "a" } });
        ASSERT_FALSE(connect.has_value()) << c.name;
        EXPECT_EQ(connect.error(), Json(c.connect_failure)) << c.name;
    }
}

}
}
