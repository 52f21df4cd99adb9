// What a typed key costs on the screens an owner types on, in the window's
// own web engine, software-painted under Xvfb as on a machine without GPU
// compositing: Ana's message box on Chats, the group room's composer, the
// Direct line's task box and Settings › Account's Email field, each on the
// page host over a planted account. Real key presses go through the X server,
// one at a time, in turns into the screen's field and into a plain text box
// laid over the same view (the floor: what any key costs on this machine at
// this moment). From keydown to the second animation frame, the field's
// median must stay within 50 ms and its 90th percentile within 80 ms, at
// scale 1 (1440x900) and, with QUILLMERE_TEST_SCALE=2, at GDK_SCALE=2
// (960x640). Judged when the machine has a core to spare; otherwise the
// figures are printed with the reason they are not judged.

#include "common/testing/temp_home.h"
#include "tests/shell/page_host_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::platform {
namespace {

using testing::call;
using testing::Json;

struct Figures {
    double median { 0 };
    double p90 { 0 };
};

Figures figures_of(Json const& list)
{
    std::vector<double> times;
    for (auto const& time : list)
        times.push_back(time.get<double>());
    if (times.empty())
        return { 1e9, 1e9 };
    std::sort(times.begin(), times.end());
    auto at = [&](double share) {
        double place = share * static_cast<double>(times.size() - 1);
        auto low = static_cast<std::size_t>(place);
        auto high = std::min(low + 1, times.size() - 1);
        return times[low] + (times[high] - times[low]) * (place - static_cast<double>(low));
    };
    return { at(0.5), at(0.9) };
}

TEST(TypedKeyInTheWindow, DrawnWithinFiftyMilliseconds)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    std::string scale = testing::env_or("QUILLMERE_TEST_SCALE", "1");
    testing::ScopedEnv gdk_scale("GDK_SCALE", scale);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    int width = scale == "2" ? 960 : 1440;
    int height = scale == "2" ? 640 : 900;

    testing::PageHost host;
    auto started = testing::start_host(host, home.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    std::string probes = testing::read_source("test/window-screens-probe.js") + "\n"
        + testing::read_source("test/window-typing-probe.js");

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    testing::Window win;
    auto theme = testing::open_page(win, context, host, width, height);
    ASSERT_TRUE(theme.has_value()) << theme.error();
    ASSERT_TRUE(call(win.view, probes + "\nreturn true;").has_value());
    gtk_window_present(GTK_WINDOW(win.window));
    std::string prefix = "DISPLAY=" + (*display)->name() + " ";
    (void)std::system((prefix + "xdotool search --onlyvisible --name Quillmere windowfocus --sync >/dev/null 2>&1").c_str());

    constexpr int kKeys = 40; // 20 in the field, 20 in the plain box
    std::vector<std::pair<std::string, Figures>> fields;
    std::string table;
    for (char const* screen : { "chats-contact", "group-room", "direct-line", "settings:account" }) {
        auto focused = call(win.view, "return await window.__typing.prepare(" + Json(screen).dump() + ");", 120);
        ASSERT_TRUE(focused.has_value()) << screen << ": " << focused.error();
        ASSERT_EQ(*focused, true) << screen << ": the field did not take focus";
        for (int key = 1; key <= kKeys; ++key) {
            // One key at a time: the next goes once this one's frame has been
            // drawn and the other box has focus, so no key queues behind another.
            (void)std::system((prefix + "xdotool key --clearmodifiers a >/dev/null 2>&1").c_str());
            auto timed = call(win.view, "return await window.__typing.next(" + std::to_string(key) + ");", 60);
            ASSERT_TRUE(timed.has_value()) << screen << ", key " << key << ": " << timed.error();
        }
        auto times = call(win.view, "return await window.__typing.finish();");
        ASSERT_TRUE(times.has_value()) << times.error();
        ASSERT_EQ((*times)["field"].size(), kKeys / 2u) << screen;
        ASSERT_EQ((*times)["plain"].size(), kKeys / 2u) << screen;
        auto field = figures_of((*times)["field"]);
        auto plain = figures_of((*times)["plain"]);
        char line[200];
        std::snprintf(line, sizeof line, "scale %s %dx%d %-17s field median %6.1f p90 %6.1f | plain box median %6.1f p90 %6.1f\n",
                      scale.c_str(), width, height, screen, field.median, field.p90, plain.median, plain.p90);
        table += line;
        fields.emplace_back(screen, field);
    }
    g_object_unref(context);

    double load = 0;
    if (auto text = common::read_file("/proc/loadavg"))
        load = std::atof(text->c_str());
    std::printf("%sload average %.1f on %u cores\n", table.c_str(), load, std::thread::hardware_concurrency());
    if (load >= std::thread::hardware_concurrency()) {
        std::printf("the frames are not judged: no core to spare\n");
        return;
    }
    for (auto const& [screen, field] : fields) {
        EXPECT_LE(field.median, 50.0) << screen << "\n" << table;
        EXPECT_LE(field.p90, 80.0) << screen << "\n" << table;
    }
}

}
}
