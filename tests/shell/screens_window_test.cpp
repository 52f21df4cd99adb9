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

#include "common/files.h"
#include "common/json.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;
using common::Json;

std::string env_or(char const* name, std::string fallback)
{
    char const* value = std::getenv(name);
    return value && *value ? value : std::move(fallback);
}

// Runs the main loop until `done` or `limit`.
bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Call {
    bool done { false };
    std::optional<std::string> value;
    std::string error;
};

void on_called(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            call->value = text;
            g_free(text);
        } else {
            call->value = "";
        }
        g_object_unref(value);
    } else {
        call->error = error ? error->message : "failed";
        if (error)
            g_error_free(error);
    }
    call->done = true;
}

// Runs `body` (an async function body) in the page; its answer as JSON.
std::expected<Json, std::string> call(WebKitWebView* view, std::string const& body, int seconds = 60)
{
    Call state;
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})() ?? null);";
    webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_called, &state);
    if (!spin_until([&] { return state.done; }, std::chrono::seconds(seconds)))
        return std::unexpected("the page did not answer: " + body.substr(0, 80));
    if (!state.value)
        return std::unexpected(state.error + " in: " + body.substr(0, 80));
    auto parsed = common::parse_json(*state.value);
    if (!parsed)
        return std::unexpected("not JSON: " + *state.value);
    return *parsed;
}

struct Snapshot {
    bool done { false };
    cairo_surface_t* surface { nullptr };
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* shot = static_cast<Snapshot*>(data);
    shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    shot->done = true;
}

void save_snapshot(WebKitWebView* view, fs::path const& file)
{
    Snapshot shot;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, &shot);
    spin_until([&] { return shot.done; }, std::chrono::seconds(20));
    if (shot.surface) {
        cairo_surface_write_to_png(shot.surface, file.c_str());
        cairo_surface_destroy(shot.surface);
    }
}

// The page host over a planted account, started by the web tests' own script.
struct PageHost {
    pid_t pid { 0 };
    std::string base;
    std::string token;
    ~PageHost()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

std::expected<void, std::string> start_host(PageHost& host, fs::path const& folder)
{
    auto announce = folder / "host";
    common::ProcessSpec spec;
    spec.program = QUILLMERE_NODE;
    spec.args = { std::string(QUILLMERE_WEB_DIR) + "/test/window-screens-host.mjs", announce.string() };
    spec.cwd = fs::path(QUILLMERE_WEB_DIR);
    spec.set_env = { { "QUILLMERE_BIN_DIR", QUILLMERE_BIN_DIR } };
    auto pid = common::spawn_detached(spec);
    if (!pid)
        return std::unexpected(pid.error());
    host.pid = *pid;
    for (int i = 0; i < 600; ++i) {
        if (auto text = common::read_file(announce); text && text->find('\n') != std::string::npos) {
            std::istringstream words(*text);
            words >> host.base >> host.token;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected("the page host did not start");
}

struct Window {
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    ~Window()
    {
        if (window)
            gtk_widget_destroy(window);
    }
};

bool loaded(WebKitWebView* view)
{
    return !webkit_web_view_is_loading(view);
}

std::string read_source(char const* relative)
{
    return common::read_file(fs::path(QUILLMERE_WEB_DIR) / relative).value_or("");
}

TEST(BuiltScreensInTheWindow, StyledReadableAndQuick)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    testing::TempHome home;
    testing::ScopedEnv scale("GDK_SCALE", "1");
    fs::path out = env_or("QUILLMERE_SCREENS_OUT", (home.path() / "screens").string());
    fs::create_directories(out);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    PageHost host;
    auto started = start_host(host, home.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    std::string probe = read_source("test/window-screens-probe.js");
    std::string axe = read_source("node_modules/axe-core/axe.min.js");
    ASSERT_FALSE(probe.empty());
    ASSERT_FALSE(axe.empty());

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    std::vector<std::string> faults;
    std::vector<double> typed;
    bool typed_once = false;
    for (bool dark : { false, true }) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        for (auto [width, height] : { std::pair { 960, 640 }, std::pair { 1440, 900 } }) {
            std::string where = std::string(dark ? "dark" : "light") + "-" + std::to_string(width) + "x"
                + std::to_string(height);
            Window win;
            win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(win.window), "Quillmere");
            gtk_window_set_default_size(GTK_WINDOW(win.window), width, height);
            win.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
            gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));
            gtk_widget_show_all(win.window);
            // In through the page host's door, past the first run.
            webkit_web_view_load_uri(win.view, (host.base + "/?token=" + host.token).c_str());
            ASSERT_TRUE(spin_until([&] { return loaded(win.view); }, std::chrono::seconds(60))) << where;
            auto booted = call(win.view,
                "localStorage.setItem('quillmere.desktop.firstRun.v2', JSON.stringify({ version: 2, seen: true,"
                " completed: true, completedAt: 1 })); return true;");
            ASSERT_TRUE(booted.has_value()) << booted.error();
            webkit_web_view_reload(win.view);
            spin_until([&] { return !loaded(win.view); }, std::chrono::seconds(5));
            ASSERT_TRUE(spin_until([&] { return loaded(win.view); }, std::chrono::seconds(60))) << where;
            // On a loaded machine the reload may begin only after the wait above gave up, ending the
            // first ask with the page it ran in: ask the page that stands then.
            auto ask_ready = [&] {
                return call(win.view,
                    "for (let i = 0; i < 600 && document.getElementById('app')?.dataset.boot !== 'ready'; i++)"
                    " await new Promise((r) => setTimeout(r, 50));"
                    " return [document.getElementById('app')?.dataset.boot, document.documentElement.dataset.theme];");
            };
            auto ready = ask_ready();
            for (int again = 0; again < 2 && !ready.has_value(); ++again) {
                ASSERT_TRUE(spin_until([&] { return loaded(win.view); }, std::chrono::seconds(60))) << where;
                ready = ask_ready();
            }
            ASSERT_TRUE(ready.has_value()) << ready.error();
            ASSERT_EQ((*ready)[0], "ready") << where;
            EXPECT_EQ((*ready)[1], dark ? "dark" : "day") << where << ": the page follows the desktop's theme";
            ASSERT_TRUE(call(win.view, probe + "\nreturn true;").has_value());
            ASSERT_TRUE(call(win.view, axe + "\nreturn true;").has_value());

            auto names = call(win.view, "return await window.__screens.names();", 90);
            ASSERT_TRUE(names.has_value()) << names.error();
            for (auto const& entry : *names) {
                auto name = entry.get<std::string>();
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

            if (!typed_once) {
                typed_once = true;
                auto focused = call(win.view, "return await window.__screens.focusComposer();", 90);
                ASSERT_TRUE(focused.has_value()) << focused.error();
                gtk_window_present(GTK_WINDOW(win.window));
                std::string keys = "DISPLAY=" + (*display)->name()
                    + " xdotool search --onlyvisible --name Quillmere windowfocus --sync >/dev/null 2>&1";
                (void)std::system(keys.c_str());
                for (int i = 0; i < 20; ++i) {
                    std::string press
                        = "DISPLAY=" + (*display)->name() + " xdotool key --clearmodifiers a >/dev/null 2>&1";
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
        }
    }
    g_object_unref(context);

    std::string listing;
    for (auto const& fault : faults)
        listing += fault + "\n";
    std::printf("screenshots in %s\n%zu findings\n", out.c_str(), faults.size());
    EXPECT_TRUE(faults.empty()) << listing;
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

}
}
