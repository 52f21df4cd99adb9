// The page's bridge in a real web view: the injected script, calls with
// replies from any thread, the permission check, and events delivered while
// the page listens. Runs its own Xvfb display.

#include "common/pools.h"
#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <atomic>

#include <map>
#include <mutex>
#include <thread>

namespace quillmere::platform {
namespace {

constexpr char const* kPage = R"(<!DOCTYPE html><html><head><title>bridge</title></head><body>
<script type="module" src="./probe.js"></script></body></html>)";

// Each step answers the native side through the next call, so the handler
// below sees the whole exchange.
constexpr char const* kProbe = R"(
const shell = window.QuillmereShell;
const tryCall = async (name, args) => {
  try { return { value: await shell.core.invoke(name, args) }; } catch (error) { return { error }; }
};
const echoed = await tryCall('desktop_projection_snapshot', { orvikId: 'o1', text: 'é\u2028"' });
const refused = await tryCall('desktop_Group_List', {});
const windowShow = await tryCall('plugin:window|show', {});
const unknown = await tryCall('desktop_group_list', {});
const failed = await tryCall('desktop_agentd_status', {});
let replaced = true;
try { window.QuillmereShell = null; } catch (error) { /* frozen */ }
replaced = window.QuillmereShell !== shell;
const unlisten = await shell.event.listen('desktop-keepalive://changed', (event) => {
  shell.core.invoke('desktop_append_diagnostic', { event });
});
const drops = await shell.webview.onDragDropEvent(() => {});
await drops();
await shell.core.invoke('desktop_system_status', { echoed, refused, windowShow, unknown, failed, replaced,
  frozen: Object.isFrozen(shell) && Object.isFrozen(shell.core), listening: typeof unlisten });
)";

constexpr char const* kPolicy = "default-src 'self'; script-src 'self'";

struct Recorder final : InvokeHandler {
    Shell* shell { nullptr };
    std::mutex lock;
    std::map<std::string, Json> calls;
    // Whether the shell took the thread of a page call, and another, for its main thread.
    std::atomic<bool> main_here { false };
    std::atomic<bool> main_elsewhere { true };

    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        {
            std::lock_guard guard(lock);
            calls[command] = args;
        }
        if (command == "desktop_projection_snapshot") {
            // Answered later, from a worker thread.
            asio::post(common::blocking_pool(), [args, reply] { reply(Json { { "echo", args } }); });
            return true;
        }
        if (command == "desktop_agentd_status") {
            reply(std::unexpected(Json { { "category", "not_running" }, { "message", "The service is resting." } }));
            return true;
        }
        if (command == "desktop_system_status") {
            main_here = shell->is_main_thread();
            reply(Json(nullptr));
            // An event from another thread, while the page listens.
            std::thread([this] {
                main_elsewhere = shell->is_main_thread();
                shell->bridge().emit("desktop-keepalive://changed", Json { { "orvik_update_notice", "Ready." } });
                shell->bridge().emit("desktop-projection://daemon-event", Json { { "unheard", true } });
            }).detach();
            return true;
        }
        if (command == "desktop_append_diagnostic") {
            reply(Json(nullptr));
            shell->run_on_main([this] { shell->exit(0); });
            return true;
        }
        return false;
    }
};

TEST(WindowBridge, ThePageReachesTheApplicationAndHearsItsEvents)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    testing::ProbePage assets { kPage, kProbe, kPolicy };
    Recorder recorder;
    auto options = testing::page_window_options(assets, home.path() / "webview");
    auto status = testing::run_page_window(std::move(options), recorder, std::chrono::seconds(75));
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not finish its exchange";

    std::lock_guard guard(recorder.lock);
    ASSERT_TRUE(recorder.calls.contains("desktop_system_status"));
    auto const& report = recorder.calls["desktop_system_status"];
    // Key order does not survive the page's message passing; the content must.
    EXPECT_EQ(nlohmann::json(report["echoed"]),
              nlohmann::json::parse(R"({"value": {"echo": {"orvikId": "o1", "text": "é\u2028\""}}})"));
    EXPECT_EQ(report["refused"], (Json { { "error", "Command desktop_Group_List not allowed by ACL" } }));
    EXPECT_EQ(report["windowShow"], (Json { { "error", "Command plugin:window|show not allowed by ACL" } }));
    EXPECT_EQ(report["unknown"], (Json { { "error", "Command desktop_group_list not found" } }));
    EXPECT_EQ(nlohmann::json(report["failed"]),
              nlohmann::json::parse(R"({"error": {"category": "not_running", "message": "The service is resting."}})"));
    EXPECT_EQ(report["replaced"], false);
    EXPECT_EQ(report["frozen"], true);
    EXPECT_EQ(report["listening"], "function");
    ASSERT_TRUE(recorder.calls.contains("desktop_append_diagnostic"));
    EXPECT_EQ(nlohmann::json(recorder.calls["desktop_append_diagnostic"]),
              nlohmann::json::parse(
                  R"({"event": {"event": "desktop-keepalive://changed", "payload": {"orvik_update_notice": "Ready."}}})"));
    EXPECT_TRUE(recorder.main_here);
    EXPECT_FALSE(recorder.main_elsewhere);
    // Neither the refused nor the unknown call reached further than the bridge allows.
    EXPECT_FALSE(recorder.calls.contains("desktop_Group_List"));
}

}
}
