#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "daemon_link/projection_state.h"
#include "daemon_link/registry.h"
#include "features/focus/drop_scope.h"
#include "gateway/app_data.h"
#include "runtime/login_item.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;

// The runtime commands through the handler, against the stand-in daemon.
class RuntimeCommandsTest : public ::testing::Test {
protected:
    // Members are built from top to bottom, so this order matters: the home must exist before its
    // path is used, and both variables must be set before the harness is built. They are undone in
    // reverse.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;

    // The record only names a data folder and a socket path. No daemon is started here, so the
    // first start in a test has to spawn one.
    void SetUp() override
    {
        auto data = daemon_link::orvik_root_dir() / "bots" / "a";
        fs::create_directories(data);
        standin::testing::write_registry({ Json { { "orvik_id", "a" }, { "display_name", "Ada" },
                                                  { "data_dir", data.string() }, { "ipc_transport", "uds" },
                                                  { "ipc_endpoint", (data / "agentd.sock").string() } } });
    }

    void TearDown() override
    {
        // Other runs of the program are logged too, so the shape of the arguments is checked
        // before the first one is read.
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve")
                standin::testing::kill_logged_process(line);
    }

    InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }
};

TEST_F(RuntimeCommandsTest, OwnerStartAnswersAndRefusesUnknownOrviks)
{
    // The first start finds no daemon and spawns one; the second finds that daemon, so it reports
    // no spawn.
    auto started = call("desktop_orvik_service_start", Json { { "orvikId", "a" } });
    ASSERT_TRUE(started) << started.error().dump();
    // The first key is checked because the answer keeps its members in order.
    EXPECT_EQ(started->begin().key(), "orvik_id");
    EXPECT_EQ((*started)["orvik_id"], "a");
    EXPECT_EQ((*started)["spawn_attempted"], true);
    EXPECT_TRUE((*started)["status"].is_object());
    auto again = call("desktop_orvik_service_start", Json { { "orvikId", "a" } });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["spawn_attempted"], false);

    auto ghost = call("desktop_orvik_service_start", Json { { "orvikId", "ghost" } });
    ASSERT_FALSE(ghost);
    // The time differs on each run, so it is checked on a copy and then erased, which lets the
    // rest be compared byte for byte.
    auto error = ghost.error();
    EXPECT_GT(error["checked_at_ms"].get<std::uint64_t>(), 0u);
    error.erase("checked_at_ms");
    EXPECT_EQ(error.dump(),
              R"({"state":"failed","category":"data_integrity","message":"Quillmere could not verify the local service setup.",)"
              R"("next_action":"Run Repair from the official Quillmere download before trying again. For an update, choose a fresh official update folder.",)"
              R"("request_attempts":1,"spawn_attempted":false})");

    // The results are keyed by id, so the repeated "a" folds into one member and three ids give
    // two results. An unknown id gets a result of its own and does not fail the batch.
    auto liveness = call("desktop_daemon_liveness_batch", Json { { "orvikIds", { "a", "a", "ghost" } } });
    ASSERT_TRUE(liveness);
    // Members come in the order their probes completed.
    auto const& results = (*liveness)["results"];
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results["a"].dump(), R"({"service":"running","keepalive":"watching","will_retry":true})");
    EXPECT_EQ(results["ghost"].dump(), R"({"service":"unknown","keepalive":"watching","will_retry":true})");
}

TEST_F(RuntimeCommandsTest, ArgumentsAreCheckedBeforeAnyWork)
{
    // Each row breaks one argument and gives the whole expected error, which is a plain string
    // here and not an object.
    struct Case {
        char const* name;
        Json args;
        std::string expected;
    } cases[] = {
        { "desktop_orvik_service_start", Json::object(),
          "invalid args `orvikId` for command `desktop_orvik_service_start`: command desktop_orvik_service_start missing "
          "required key orvikId" },
        { "desktop_daemon_liveness_batch", Json { { "orvikIds", { "a", 5 } } },
          "invalid args `orvikIds` for command `desktop_daemon_liveness_batch`: expected a sequence of strings" },
        { "desktop_keepalive_set", Json { { "enabled", "no" } },
          "invalid args `enabled` for command `desktop_keepalive_set`: invalid type: string \"no\", expected a boolean" },
        { "desktop_legacy_runtime_retire", Json { { "archiveDir", 5 } },
          "invalid args `archiveDir` for command `desktop_legacy_runtime_retire`: invalid type: integer `5`, expected a "
          "string" },
    };
    for (auto const& c : cases) {
        auto answer = call(c.name, c.args);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.expected) << c.name;
    }
    EXPECT_TRUE(standin::testing::read_log("cli").empty());
}

TEST_F(RuntimeCommandsTest, KeepaliveAndStartAtLoginSwitches)
{
    // Nothing has been switched yet in this home, so this reads the default.
    EXPECT_EQ(call("desktop_keepalive_status", Json::object())->dump(), R"({"enabled":true})");
    auto off = call("desktop_keepalive_set", Json { { "enabled", false } });
    ASSERT_TRUE(off) << off.error().dump();
    EXPECT_EQ(off->dump(), R"({"enabled":false})");
    // The switch is stored as keep_orviks_available beside three untouched flags. A missing file
    // reads as an empty string and fails the comparison.
    EXPECT_EQ(common::read_file(gateway::app_data_dir() / "residency-state.json").value_or(""),
              "{\n  \"autostart_default_applied\": false,\n  \"close_to_tray_hint_shown\": false,\n"
              "  \"login_item_args_refreshed\": false,\n  \"keep_orviks_available\": false\n}");
    EXPECT_EQ(call("desktop_keepalive_status", Json::object())->dump(), R"({"enabled":false})");
    // No daemon was started in this test, and with keepalive off none is going to be retried.
    auto liveness = call("desktop_daemon_liveness_batch", Json { { "orvikIds", { "a" } } });
    EXPECT_EQ((*liveness)["results"]["a"].dump(), R"({"service":"stopped","keepalive":"off","will_retry":false})");

    auto entry = runtime::login_item::entry_path();
    EXPECT_EQ(entry, home.path() / ".config" / "autostart" / "app.quillmere.desktop.desktop");
    // A copy that is not an installed "Quillmere" folder (this test binary)
    // is not offered start at login; the round trip from an installed copy
    // runs through the page host in the page's end-to-end tests.
    constexpr char const* kNotAvailable = "Start at login isn't available for this copy of Quillmere.";
    EXPECT_EQ(call("desktop_autostart_status", Json::object())->dump(),
              std::string(R"({"enabled":false,"supported":false,"message":")") + kNotAvailable + "\"}");
    // Switching on is refused for this copy, while switching off succeeds with nothing to remove.
    // Neither may leave an entry file.
    auto on = call("desktop_autostart_set", Json { { "enabled", true } });
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), Json(kNotAvailable));
    ASSERT_TRUE(call("desktop_autostart_set", Json { { "enabled", false } }));
    EXPECT_FALSE(fs::exists(entry));
}

}
}
