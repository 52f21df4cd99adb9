// The built screens as the owner's window engine paints them: WebKitGTK on
// its own Xvfb display runs the page from the page host (the real command
// handler over a planted account served by stand-in daemons), in the light
// and the dark theme, at 960x640 and 1440x900. Every screen is shown by the
// page's own controls; on each, no button wears the engine's default face,
// every text meets its contrast, nothing scrolls sideways, and axe-core finds
// nothing serious or critical (at 960x640, the more crowded size). A key typed
// into a contact's message box is painted within 50 ms (median of 20 real key
// presses) when the machine has a core to spare. Screenshots of every screen
// go to QUILLMERE_SCREENS_OUT for a reviewer.

#include "common/testing/temp_home.h"
#include "tests/shell/page_host_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// One part of one pass of the walk: a theme at a window size, every
// `kParts`-th screen from `part` on. Each is a test of its own so a parallel
// run takes them side by side, each well within a test's time on a loaded
// machine; within one process they share the display, the page host and the
// web engine's context.
constexpr int kParts = 5; // tests/shell/CMakeLists.txt registers each part by name

struct Pass {
    bool dark;
    int width;
    int height;
    int part;
    std::string name() const
    {
        return std::string(dark ? "dark" : "light") + "_" + std::to_string(width) + "x" + std::to_string(height) + "_"
            + std::to_string(part + 1) + "of" + std::to_string(kParts);
    }
};

std::vector<Pass> every_pass()
{
    std::vector<Pass> passes;
    for (bool dark : { false, true })
        for (auto [width, height] : { std::pair { 960, 640 }, std::pair { 1440, 900 } })
            for (int part = 0; part < kParts; ++part)
                passes.push_back(Pass { dark, width, height, part });
    return passes;
}

class BuiltScreensInTheWindow : public HostedPageSuite<::testing::TestWithParam<Pass>> { };

TEST_P(BuiltScreensInTheWindow, StyledReadableAndQuick)
{
    ASSERT_TRUE(setup_fault.empty()) << setup_fault;
    fs::path out = env_or("QUILLMERE_SCREENS_OUT", (home->path() / "screens").string());
    fs::create_directories(out);
    std::string probe = read_source("test/window-screens-probe.js");
    std::string axe = read_source("node_modules/axe-core/axe.min.js");
    ASSERT_FALSE(probe.empty());
    ASSERT_FALSE(axe.empty());

    auto const [dark, width, height, part] = GetParam();
    // The typed key's frame is measured once, in the first part.
    bool const times_typing = !dark && width == 960 && part == 0;
    std::vector<std::string> faults;
    std::vector<double> typed;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    std::string where = std::string(dark ? "dark" : "light") + "-" + std::to_string(width) + "x"
        + std::to_string(height);
    Window win;
    auto theme = open_page(win, context, *host, width, height);
    ASSERT_TRUE(theme.has_value()) << where << ": " << theme.error();
    EXPECT_EQ(*theme, dark ? "dark" : "day") << where << ": the page follows the desktop's theme";
    ASSERT_TRUE(call(win.view, probe + "\nreturn true;").has_value());
    ASSERT_TRUE(call(win.view, axe + "\nreturn true;").has_value());

    auto names = call(win.view, "return await window.__screens.names();", 90);
    ASSERT_TRUE(names.has_value()) << names.error();
    ASSERT_GE(names->size(), std::size_t(kParts)) << *names;
    for (std::size_t index = part; index < names->size(); index += kParts) {
        auto name = (*names)[index].get<std::string>();
        auto shown = call(win.view, "await window.__screens.show(" + Json(name).dump() + "); return true;", 90);
        if (!shown) {
            faults.push_back(where + " " + name + ": not shown: " + shown.error());
            continue;
        }
        auto file = name;
        std::replace(file.begin(), file.end(), ':', '-');
        save_snapshot(win.view, out / (file + "-" + where + ".png"));
        // axe-core at the smaller size, where a screen is most crowded.
        std::vector<char const*> looks { "return window.__screens.check();" };
        if (width == 960)
            looks.push_back("return await window.__screens.audit();");
        for (char const* look : looks) {
            auto found = call(win.view, look, 120);
            if (!found) {
                faults.push_back(where + " " + name + ": " + found.error());
                continue;
            }
            for (auto const& fault : *found) {
                faults.push_back(where + " " + name + ": " + fault.get<std::string>());
                std::printf("%s\n", faults.back().c_str());
            }
        }
    }

    if (times_typing) {
        auto focused = call(win.view, "return await window.__screens.focusComposer();", 90);
        ASSERT_TRUE(focused.has_value()) << focused.error();
        gtk_window_present(GTK_WINDOW(win.window));
        std::string keys = "DISPLAY=" + display->name()
            + " xdotool search --onlyvisible --name Quillmere windowfocus --sync >/dev/null 2>&1";
        (void)std::system(keys.c_str());
        for (int i = 0; i < 20; ++i) {
            std::string press
                = "DISPLAY=" + display->name() + " xdotool key --clearmodifiers a >/dev/null 2>&1";
            (void)std::system(press.c_str());
            spin_until([] { return false; }, std::chrono::milliseconds(150));
        }
        // A loaded machine paints the last keys late: wait for their
        // frames (up to 60 s) rather than count them lost.
        Json times = Json::array();
        for (int wait = 0; wait < 120 && times.size() < 20; ++wait) {
            spin_until([] { return false; }, std::chrono::milliseconds(500));
            auto read = call(win.view, "return window.__screens.typedTimes();");
            ASSERT_TRUE(read.has_value()) << read.error();
            times = *read;
        }
        for (auto const& time : times)
            typed.push_back(time.get<double>());
    }

    std::string listing;
    for (auto const& fault : faults)
        listing += fault + "\n";
    std::printf("screenshots in %s\n%zu findings\n", out.c_str(), faults.size());
    EXPECT_TRUE(faults.empty()) << listing;
    if (!times_typing)
        return;
    ASSERT_GE(typed.size(), 20u) << "the keys did not reach the message box";
    std::sort(typed.begin(), typed.end());
    double median = (typed[typed.size() / 2 - 1] + typed[typed.size() / 2]) / 2;
    std::printf("typed-key frame on Chats: median %.1f ms (min %.1f, max %.1f)\n", median, typed.front(), typed.back());
    // Timed only on a machine with a core to spare: under a parallel test run
    // the frame measures the load. The mark test (shell.mark_frame_*) judges
    // the frame against the same page without its marks, whatever the load.
    double load = 0;
    if (auto text = common::read_file("/proc/loadavg"))
        load = std::atof(text->c_str());
    if (load < std::thread::hardware_concurrency())
        EXPECT_LT(median, 50.0);
    else
        std::printf("the frame is not judged: load average %.1f on %u cores\n", load, std::thread::hardware_concurrency());
}

INSTANTIATE_TEST_SUITE_P(Passes, BuiltScreensInTheWindow, ::testing::ValuesIn(every_pass()),
                         [](::testing::TestParamInfo<Pass> const& info) { return info.param.name(); });

}
}
