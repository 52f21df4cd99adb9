// The window's own menus and keys in a real web view, driven by real X input
// (xdotool) on a private Xvfb display and judged by what the display shows:
// no web-engine menu on the page, only the editing one in a text field; the
// reload keys reload nothing while typing still reaches the page; the close
// and quit keys become the window's close and quit requests.

#include "common/process.h"
#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#ifndef QUILLMERE_X_PIXELS
#error "QUILLMERE_X_PIXELS must name the x_pixels tool"
#endif

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

// The page reports (through a command the window may call), every 100 ms, which load of the document it is and what
// the text field holds. `boot` is drawn afresh by every load.
constexpr char const* kPage = R"(<!DOCTYPE html><html><head><title>keys</title>
<style>html, body { margin: 0; background: #f2f2f2; }
textarea { position: absolute; left: 400px; top: 300px; width: 300px; height: 120px; }</style></head>
<body><textarea id="field"></textarea><script type="module" src="./probe.js"></script></body></html>)";

constexpr char const* kProbe = R"(
const boot = crypto.randomUUID();
const field = document.getElementById('field');
setInterval(() => {
  window.QuillmereShell.core.invoke('desktop_system_status', { boot, text: field.value, focused: document.activeElement === field });
}, 100);
)";

constexpr char const* kPolicy = "default-src 'self'; script-src 'self'; style-src 'unsafe-inline'";

struct Report {
    std::string boot;
    std::string text;
    bool focused { false };
    int serial { 0 };
};

// What the page and the window said, shared between the main loop and the
// driver thread.
struct Observer final : InvokeHandler {
    std::mutex lock;
    std::condition_variable changed;
    Report last;
    std::vector<std::string> boots;
    std::vector<WindowEventKind> window_events;

    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        if (command != "desktop_system_status")
            return false;
        {
            std::lock_guard guard(lock);
            last.boot = args.value("boot", "");
            last.text = args.value("text", "");
            last.focused = args.value("focused", false);
            ++last.serial;
            if (boots.empty() || boots.back() != last.boot)
                boots.push_back(last.boot);
        }
        changed.notify_all();
        reply(Json(nullptr));
        return true;
    }

    void window_event(WindowEvent const& event)
    {
        {
            std::lock_guard guard(lock);
            window_events.push_back(event.kind);
        }
        changed.notify_all();
    }

    // Waits until `done` holds of the page's reports and window events.
    template <typename Done> bool wait(Done done, std::chrono::seconds limit = 30s)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return done(*this); });
    }

    // Waits for a report made after this call.
    Report fresh_report()
    {
        int seen = 0;
        {
            std::lock_guard guard(lock);
            seen = last.serial;
        }
        wait([seen](Observer& o) { return o.last.serial > seen + 1; });
        std::lock_guard guard(lock);
        return last;
    }
};

common::ProcessResult run_tool(std::string program, std::vector<std::string> args)
{
    common::ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    spec.timeout = 20s;
    auto result = common::run_process(spec);
    if (!result) {
        ADD_FAILURE() << spec.program << ": " << result.error();
        return {};
    }
    EXPECT_TRUE(result->success()) << spec.program << " " << result->err;
    return *result;
}

void xdotool(std::vector<std::string> args) { run_tool("xdotool", std::move(args)); }
std::string pixels(std::vector<std::string> args)
{
    args.insert(args.begin(), "region");
    return run_tool(QUILLMERE_X_PIXELS, std::move(args)).out;
}
// The hash x_pixels prints for a rectangle painted in one colour alone.
std::string plain_region_hash(int width, int height, std::uint32_t rgb)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a, as x_pixels reads
    for (int pixel = 0; pixel < width * height; ++pixel)
        for (int byte = 0; byte < 3; ++byte) {
            hash ^= (rgb >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    char text[20];
    std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(hash));
    return text;
}

// Waits until the region shows `expected`; answers whether it did.
bool region_becomes(std::vector<std::string> const& region, std::string const& expected, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pixels(region) == expected)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return pixels(region) == expected;
}

int popups() { return std::atoi(run_tool(QUILLMERE_X_PIXELS, { "popups" }).out.c_str()); }

// Waits until the display holds `count` popup windows; answers whether it did.
bool popups_become(int count, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (popups() == count)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return popups() == count;
}

TEST(WindowKeys, TheWebEnginesMenusAndReloadKeysAreGoneAndTheWindowKeysAskToCloseAndQuit)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;

    testing::ProbePage assets { kPage, kProbe, kPolicy };
    Observer observer;
    auto options = testing::page_window_options(assets, home.path() / "webview",
                                                WindowConfig { "main", "Quillmere keys", 1000, 700, 400, 300 });
    Shell* raw = nullptr;
    options.on_setup = [&raw] {
        (void)raw->set_outer_position(0, 0);
        (void)raw->show_window();
    };
    options.on_window_event = [&observer, &raw](WindowEvent const& event) {
        observer.window_event(event);
        if (event.kind == WindowEventKind::QuitRequested)
            raw->exit(0);
    };
    auto shell = make_gtk_shell(std::move(options));
    ASSERT_TRUE(shell.has_value()) << shell.error();
    raw = shell->get();
    raw->bridge().set_handler(&observer);

    std::vector<std::string> failures;
    auto check = [&failures](bool holds, std::string what) {
        if (!holds)
            failures.push_back(std::move(what));
    };
    std::thread driver([&] {
        if (!observer.wait([](Observer& o) { return o.last.serial > 0; }, 60s)) {
            check(false, "the page never reported");
            raw->run_on_main([raw] { raw->exit(2); });
            return;
        }
        auto window = run_tool("xdotool", { "search", "--onlyvisible", "--name", "^Quillmere keys$" }).out;
        window = window.substr(0, window.find('\n'));
        xdotool({ "windowfocus", "--sync", window });

        // The page's background: nothing opens, nothing is painted over.
        check(popups() == 0, "a popup was shown before any click");
        // Judged against the page's own background rather than a first look:
        // the window can show the toolkit's grey for a moment before the web
        // view's first frame reaches the screen.
        std::vector<std::string> const background_region { "100", "100", "260", "320" };
        auto const page_background = plain_region_hash(260, 320, 0xf2f2f2);
        xdotool({ "mousemove", "100", "100" });
        check(region_becomes(background_region, page_background, 20s), "the page's background never reached the screen");
        xdotool({ "click", "3" });
        check(!popups_become(1, 1500ms), "a right-click on the page opened a menu");
        check(pixels(background_region) == page_background, "a right-click on the page painted over it");
        xdotool({ "key", "shift+F10" });
        check(!popups_become(1, 1000ms), "the menu key opened a menu on the page");

        // A text field keeps its editing menu: the same click there opens one,
        // so the check above can see a menu when there is one.
        xdotool({ "mousemove", "450", "330", "click", "1" });
        check(observer.wait([](Observer& o) { return o.last.focused; }, 20s), "a click did not focus the text field");
        xdotool({ "type", "--delay", "20", "abc" });
        check(observer.wait([](Observer& o) { return o.last.text == "abc"; }, 20s), "typing did not reach the page");
        xdotool({ "click", "3" });
        check(popups_become(1, 15000ms), "a right-click in a text field opened no editing menu");
        xdotool({ "key", "Escape" });
        check(popups_become(0, 15000ms), "the editing menu did not close");

        // The reload keys: the page stays the same load and keeps its text.
        for (auto key : { "F5", "ctrl+r", "ctrl+shift+r", "ctrl+F5", "shift+F5", "XF86Reload" })
            xdotool({ "key", key });
        xdotool({ "type", "--delay", "20", "def" });
        check(observer.wait([](Observer& o) { return o.last.text == "abcdef"; }, 20s),
              "typing after the reload keys did not reach the same page");
        std::this_thread::sleep_for(1500ms); // time for a reload to show
        auto after = observer.fresh_report();
        check(after.text == "abcdef", "the page lost its text: '" + after.text + "'");
        {
            std::lock_guard guard(observer.lock);
            check(observer.boots.size() == 1, "the page was loaded " + std::to_string(observer.boots.size()) + " times");
        }

        xdotool({ "key", "ctrl+w" });
        check(observer.wait([](Observer& o) {
            return std::ranges::count(o.window_events, WindowEventKind::CloseRequested) == 1;
        }, 10s), "Ctrl+W made no close request");
        xdotool({ "key", "ctrl+q" });
        check(observer.wait([](Observer& o) {
            return std::ranges::count(o.window_events, WindowEventKind::QuitRequested) == 1;
        }, 10s), "Ctrl+Q made no quit request");
        // Should the quit request not end the loop, the test still ends.
        std::this_thread::sleep_for(5s);
        raw->run_on_main([raw] { raw->exit(3); });
    });

    int status = raw->run();
    driver.join();
    for (auto const& failure : failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(status, 0) << "the quit key did not end the loop";
}

}
}
