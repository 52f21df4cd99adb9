// A daemon answering with JSON built to hurt: nested far beyond any record,
// or one object of 300,000 keys. The snapshot answers within its window and
// the connect command fails as it does for any answer of that kind; the
// process lives.

#include "app/testing/handler_harness.h"
#include "daemon_link/projection_snapshot.h"
#include "standin/testing/standin_process.h"
#include "common/testing/large_json.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quillmere::app {
namespace {

using common::Json;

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
        auto started = std::chrono::steady_clock::now();
        auto snapshot = shell.call("desktop_projection_snapshot", Json::object());
        auto snapshot_took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(snapshot.has_value()) << c.name << ": " << snapshot.error();
        ASSERT_EQ((*snapshot)["roster"].size(), 1u) << c.name;
        EXPECT_EQ((*snapshot)["roster"][0]["orvik_id"], "a") << c.name;
        EXPECT_EQ((*snapshot)["roster"][0]["standby_sessions"], Json(nullptr)) << c.name;
        EXPECT_LT(snapshot_took, daemon_link::kDutyWindow + daemon_link::kDutyQuestionLimit) << c.name;

        auto connect = shell.call("desktop_projection_connect_bot", Json { { "orvikId", "a" } });
        ASSERT_FALSE(connect.has_value()) << c.name;
        EXPECT_EQ(connect.error(), Json(c.connect_failure)) << c.name;
    }
}

}
}
