// Settings › Advanced as WebKitGTK lays it out in a window of the size the
// test names (QUILLMERE_TEST_WINDOW, "960x640" or "1440x900"): the page's
// own files, its whole start-up, one orvik answered by the test. Every
// on/off row holds its title on one line with the switch at the row's end,
// and nothing scrolls sideways. Runs its own Xvfb display.

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/source_assets.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::platform {
namespace {

// Starts the page in a private window and lets it measure its own settings rows, so the checks
// judge real layout and not markup. The probe sends its figures through the same invoke call the
// page uses for its commands; the handler recognises them by a marker, stores them under a lock
// and asks the shell to exit with 0. That exit ends the window run, and only then does the test
// read the report. A page that failed to boot also reports and exits with 0, so the exit status
// alone proves nothing about the layout.
constexpr char const* kPage = R"(<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"><title>Quillmere</title>
<link rel="stylesheet" href="/src/styles/tokens.css"><link rel="stylesheet" href="/src/styles/frame.css">
<link rel="stylesheet" href="/src/styles/orvik-identity-icon.css"><link rel="stylesheet" href="/src/styles/devices.css">
</head><body><div id="app"></div><script type="module" src="/probe.js"></script></body></html>)";

// The page starts as it always does; once it has painted its answer, the
// probe opens Settings › Advanced and measures.
constexpr char const* kProbe = R"(
await import('/src/main.js');
const until = async (test) => {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  return test();
};
const report = (value) => window.QuillmereShell.core.invoke('desktop_system_status', { probe: 'settings-rows', ...value });
if (!await until(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot))) {
  await report({ failure: 'the page did not boot' });
} else {
  (await import('/src/frame/navigation.js')).activateShellView('systems');
  await until(() => document.querySelector('[data-systems-group-select="runtime"]'));
  document.querySelector('[data-systems-group-select="runtime"]').click();
  await until(() => document.querySelector('[data-settings-detail="runtime"] #keepalive-toggle'));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const rows = [...document.querySelectorAll('[data-settings-detail] [role="switch"]')].map((control) => {
    const row = control.closest('.systems-row');
    const range = document.createRange();
    range.selectNodeContents(row.querySelector('strong'));
    const box = control.getBoundingClientRect();
    const rowBox = row.getBoundingClientRect();
    return { name: control.getAttribute('aria-label'),
      titleLines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
      width: Math.round(box.width), atEnd: Math.abs(rowBox.right - box.right) < 1 };
  });
  const root = document.documentElement;
  await report({ width: window.innerWidth, rows, checkboxes: document.querySelectorAll('[data-settings-detail] input[type="checkbox"]').length,
    scrollWidth: root.scrollWidth, clientWidth: root.clientWidth });
}
)";

// One orvik in the roster; every other command fails as an unreachable
// service would, which the page draws as it does for an owner.
struct Commands final : InvokeHandler {
    // Must point at the running shell before the report arrives, because invoke calls through it
    // unchecked.
    Shell* shell { nullptr };
    std::mutex lock;
    std::optional<Json> report;

    // Every branch replies exactly once and returns true; a refused command is told apart by the
    // error inside its reply, not by the return value.
    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        // The object test comes first because value() needs an object. A status request without
        // the marker falls through to the unreachable-service reply.
        if (command == "desktop_system_status" && args.is_object() && args.value("probe", "") == "settings-rows") {
            {
                // The inner braces release the lock before the reply goes out and the exit is
                // queued.
                std::lock_guard guard(lock);
                report = std::move(args);
            }
            reply(Json(nullptr));
            // The queued call captures this, so the handler has to outlive the window run; the
            // test keeps it as a local declared before that run.
            shell->run_on_main([this] { shell->exit(0); });
            return true;
        }
        if (command == "desktop_projection_snapshot") {
            reply(Json { { "roster", Json::array({ Json { { "orvik_id", "orvik-1" }, { "display_name", "Scout" },
                                                         { "status", "on" } } }) },
                         { "errors", Json::array() } });
            return true;
        }
        reply(std::unexpected(Json("The local service is not reachable right now.")));
        return true;
    }
};

// sscanf writes only the numbers it manages to read: "1440x900" gives both, "1440" alone keeps the
// height at 640, and an unset variable leaves 960 by 640.
std::pair<int, int> window_size()
{
    char const* named = std::getenv("QUILLMERE_TEST_WINDOW");
    int width = 960;
    int height = 640;
    if (named)
        (void)std::sscanf(named, "%dx%d", &width, &height);
    return { width, height };
}

TEST(SettingsRowsInTheWindow, EachSwitchRowOnOneLineAndNoSidewaysScroll)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    auto [width, height] = window_size();
    // Scripts are allowed from 'self' only, with no inline ones, which is why the page loads the
    // probe by its address.
    testing::SourceAssets assets { kPage, kProbe,
                                    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:" };
    Commands commands;
    auto options = testing::page_window_options(assets, home.path() / "webview",
                                                WindowConfig { "main", "Quillmere", static_cast<std::uint32_t>(width),
                                                               static_cast<std::uint32_t>(height), 400, 300 });
    // Each of the probe's three waits gives up after 400 turns of 50 ms, about 20 s, so together
    // they take about 60 s of these 90.
    auto status = testing::run_page_window(std::move(options), commands, std::chrono::seconds(90));
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_EQ(*status, 0) << "the page did not report";
    std::lock_guard guard(commands.lock);
    ASSERT_TRUE(commands.report);
    auto const& report = *commands.report;
    ASSERT_FALSE(report.contains("failure")) << report.dump();
    // Confirms the layout was measured at the requested width, without which the row checks would
    // speak for another size.
    EXPECT_EQ(report["width"], width) << report.dump();
    EXPECT_EQ(report["checkboxes"], 0) << report.dump();
    EXPECT_EQ(report["scrollWidth"], report["clientWidth"]) << report.dump();
    std::vector<std::string> names;
    for (auto const& row : report["rows"]) {
        names.push_back(row["name"].get<std::string>());
        // Counts the distinct rounded tops of the title's text boxes: a title wrapped onto tops
        // 100 and 118 gives 2 and fails.
        EXPECT_EQ(row["titleLines"], 1) << row.dump();
        EXPECT_LT(row["width"].get<int>(), 60) << row.dump();
        EXPECT_EQ(row["atEnd"], true) << row.dump();
    }
    // The loop above passes on an empty list, so these two names prove that the switches were
    // really found.
    EXPECT_NE(std::find(names.begin(), names.end(), "Start at login"), names.end()) << report.dump();
    EXPECT_NE(std::find(names.begin(), names.end(), "Keep my ORviks available while Quillmere is open"), names.end())
        << report.dump();
}

}
}
