// The Direct line's task box in the owner's window engine: WebKitGTK on its
// own Xvfb display runs the page from the page host (the real command
// handler over a planted account served by stand-in daemons), in the light
// and the dark theme. A task typed with real keys leaves with Enter, and
// another with a click on the send arrow; each time the daemon files the
// task, its bubble is drawn, and the box is left empty and focused, ready for
// the next one, with the line at its newest; the header keeps its mark
// whole beside a name too long for it. Run at the scale GDK_SCALE gives (1
// unless set: ctest runs it at 1 and at 2). Screenshots of the line after the
// sends go to QUILLMERE_SCREENS_OUT for a reviewer.

#include "common/json.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "tests/shell/page_host_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::call;
using testing::xdotool;

// Waits in the page (up to 60 s) until the line shows a bubble holding
// `words` and the box is empty; answers what the box and the focus are then.
std::string const kAfterSend = R"(
const words = %WORDS%;
const box = () => document.querySelector('[data-order-input="o1"]');
const bubble = () => [...document.querySelectorAll('[data-direct-line="o1"] [data-owner-task-id]')]
  .find((one) => one.textContent.includes(words));
for (let i = 0; i < 1200 && !(bubble() && box()?.value === ''); i++) await new Promise((r) => setTimeout(r, 50));
const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
const view = scroller?.getBoundingClientRect();
const at = bubble()?.getBoundingClientRect();
return { bubble: Boolean(bubble()), value: box()?.value ?? null, focused: document.activeElement === box(),
  sendDisabled: document.querySelector('[data-action="send-owner-order"]')?.disabled ?? null,
  // At the end of the line, the newest bubble and the cards after it in
  // view; a short window may have room for the cards alone.
  atEnd: Boolean(scroller && scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop <= 48),
  reaches: Boolean(at && view && at.bottom > view.top) };
)";

// The header with a name far too long for it: the mark keeps its size at
// the helmet's shape, and the name (cut with an ellipsis) starts after it.
std::string const kLongHead = R"(
const head = document.querySelector('[data-direct-line="o1"] .ux7-head');
head.querySelector('.ux7-head-name').textContent = 'Pim '.repeat(120);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const mark = head.querySelector('.orvik-identity-mark').getBoundingClientRect();
const name = head.querySelector('.ux7-head-name').getBoundingClientRect();
const size = parseFloat(getComputedStyle(head.querySelector('.orvik-identity')).getPropertyValue('--orvik-icon-size'));
return { width: mark.width, expected: size * 1420 / 1490, clear: mark.right <= name.left + 0.5 };
)";

std::string after_send(std::string const& words)
{
    auto body = kAfterSend;
    body.replace(body.find("%WORDS%"), 7, Json(words).dump());
    return body;
}

// Waits in the page (up to 60 s) until the box holds `words`; answers what it holds.
std::string typed_in(std::string const& words)
{
    return "const box = () => document.querySelector('[data-order-input=\"o1\"]');"
           " for (let i = 0; i < 1200 && box()?.value !== " + Json(words).dump() + "; i++)"
           " await new Promise((r) => setTimeout(r, 50));"
           " return box()?.value ?? null;";
}

// The centre of an element of the page, in the window's own coordinates
// (the view fills the window, at scale 1).
std::string const kCentre = R"(
const rect = document.querySelector(%SELECTOR%).getBoundingClientRect();
return [Math.round(rect.left + rect.width / 2), Math.round(rect.top + rect.height / 2)];
)";

std::expected<Json, std::string> centre_of(WebKitWebView* view, std::string const& selector)
{
    auto body = kCentre;
    body.replace(body.find("%SELECTOR%"), 10, Json(selector).dump());
    return call(view, body);
}

TEST(DirectLineInTheWindow, ASentTaskLeavesTheBoxEmptyAndFocused)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    int const factor = testing::env_or("GDK_SCALE", "1") == "2" ? 2 : 1;
    testing::ScopedEnv scale("GDK_SCALE", std::to_string(factor));
    fs::path out = testing::env_or("QUILLMERE_SCREENS_OUT", (home.path() / "screens").string());
    fs::create_directories(out);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    testing::PageHost host;
    auto started = testing::start_host(host, home.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    auto probe = testing::read_source("test/window-screens-probe.js");
    ASSERT_FALSE(probe.empty());

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    for (bool dark : { false, true }) {
        std::string theme = dark ? "dark" : "light";
        SCOPED_TRACE(theme);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        testing::Window win;
        // The private display is 1600 x 1000 device pixels: at scale 2 the
        // window is half as large in page pixels, so it fits.
        int const width = factor == 2 ? 780 : 1440;
        int const height = factor == 2 ? 490 : 900;
        auto opened = testing::open_page(win, context, host, width, height);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        ASSERT_TRUE(call(win.view, probe + "\nreturn true;").has_value());
        auto shown = call(win.view, "await window.__screens.show('direct-line'); return true;", 90);
        ASSERT_TRUE(shown.has_value()) << shown.error();

        gtk_window_present(GTK_WINDOW(win.window));
        auto window_id = xdotool({ "search", "--sync", "--onlyvisible", "--name", "Quillmere" });
        window_id = window_id.substr(0, window_id.find('\n'));
        ASSERT_FALSE(window_id.empty()) << "the window is not on the display";
        xdotool({ "windowfocus", "--sync", window_id });

        auto click = [&](std::string const& selector) {
            auto at = centre_of(win.view, selector);
            ASSERT_TRUE(at.has_value()) << at.error();
            xdotool({ "mousemove", "--window", window_id, std::to_string((*at)[0].get<int>() * factor),
                      std::to_string((*at)[1].get<int>() * factor), "click", "1" });
        };
        struct Way {
            char const* name;
            std::function<void()> send;
        };
        std::vector<Way> const ways {
            { "Enter", [&] { xdotool({ "key", "--clearmodifiers", "Return" }); } },
            { "the send arrow", [&] { click("[data-action=\"send-owner-order\"]"); } },
        };
        click("[data-order-input=\"o1\"]");
        for (auto const& way : ways) {
            SCOPED_TRACE(way.name);
            std::string words = "Sow the beans " + theme + " by " + (way.name[0] == 'E' ? "Enter" : "arrow");
            xdotool({ "type", "--clearmodifiers", "--delay", "15", words });
            // The web engine takes keys and clicks in turns of their own: the
            // send waits until every key has reached the box.
            auto typed = call(win.view, typed_in(words), 90);
            ASSERT_TRUE(typed.has_value()) << typed.error();
            ASSERT_EQ(*typed, words) << "the keys did not all reach the box";
            way.send();
            auto after = call(win.view, after_send(words), 90);
            ASSERT_TRUE(after.has_value()) << after.error();
            EXPECT_EQ((*after)["bubble"], true) << "the task never reached the line: " << after->dump();
            EXPECT_EQ((*after)["value"], "") << after->dump();
            EXPECT_EQ((*after)["focused"], true) << "the focus left the box: " << after->dump();
            EXPECT_EQ((*after)["sendDisabled"], true) << after->dump();
            EXPECT_EQ((*after)["atEnd"], true) << "the line is not at its newest: " << after->dump();
            EXPECT_EQ((*after)["reaches"], true) << "the newest task is above the line's view: " << after->dump();
        }
        std::string shot = theme + "-" + std::to_string(width) + "x" + std::to_string(height) + (factor == 2 ? "@2x" : "");
        testing::save_snapshot(win.view, out / ("direct-line-sent-" + shot + ".png"));
        auto head = call(win.view, kLongHead);
        ASSERT_TRUE(head.has_value()) << head.error();
        EXPECT_NEAR((*head)["width"].get<double>(), (*head)["expected"].get<double>(), 0.5) << head->dump();
        EXPECT_EQ((*head)["clear"], true) << "the mark is drawn over the name: " << head->dump();
        testing::save_snapshot(win.view, out / ("direct-line-long-name-" + shot + ".png"));
    }
    g_object_unref(context);
}

}
}
