#pragma once
// The application's page as the window tests see it in WebKitGTK: the page
// host over a planted account (started by the web tests' own script), a
// window around a web view on the test's display, the page past its first
// run, async calls into it from the test's main loop, real X input through
// xdotool, and a test suite that makes the display, the host and the web
// engine's context once for all of its tests.

#include "common/files.h"
#include "common/json.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

namespace page_fs = std::filesystem;
using common::Json;

inline std::string env_or(char const* name, std::string fallback)
{
    char const* value = std::getenv(name);
    return value && *value ? value : std::move(fallback);
}

// Runs the main loop until `done` or `limit`.
inline bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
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

inline void on_called(GObject* view, GAsyncResult* result, gpointer data)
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
inline std::expected<Json, std::string> call(WebKitWebView* view, std::string const& body, int seconds = 60)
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

inline void on_snapshot(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* shot = static_cast<Snapshot*>(data);
    shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    shot->done = true;
}

inline void save_snapshot(WebKitWebView* view, page_fs::path const& file)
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

inline std::expected<void, std::string> start_host(PageHost& host, page_fs::path const& folder)
{
    auto announce = folder / "host";
    common::ProcessSpec spec;
    spec.program = QUILLMERE_NODE;
    spec.args = { std::string(QUILLMERE_WEB_DIR) + "/test/window-screens-host.mjs", announce.string() };
    spec.cwd = page_fs::path(QUILLMERE_WEB_DIR);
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

inline bool loaded(WebKitWebView* view)
{
    return !webkit_web_view_is_loading(view);
}

// Why a load has not ended: how far the engine counts it, the address it
// holds, and what the document says of itself if it answers at all.
inline std::string load_state(WebKitWebView* view)
{
    char const* uri = webkit_web_view_get_uri(view);
    std::string out = "at " + std::string(uri ? uri : "no address") + ", "
        + std::to_string(static_cast<int>(webkit_web_view_get_estimated_load_progress(view) * 100)) + "% loaded";
    auto page = call(view,
        "return [document.readyState, document.styleSheets.length, document.querySelectorAll('link[rel=stylesheet]').length,"
        " [...document.images].filter((image) => !image.complete).map((image) => image.src),"
        " document.getElementById('app')?.dataset.boot ?? null];",
        10);
    return out + "; the document: " + (page ? page->dump() : page.error());
}

inline std::string read_source(char const* relative)
{
    return common::read_file(page_fs::path(QUILLMERE_WEB_DIR) / relative).value_or("");
}

// A window of `width` by `height` on the page host, in past the first run,
// with its page booted. Answers the theme the page took from the desktop.
inline std::expected<std::string, std::string> open_page(Window& win, WebKitWebContext* context, PageHost const& host,
                                                  int width, int height)
{
    win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win.window), "Quillmere");
    gtk_window_set_default_size(GTK_WINDOW(win.window), width, height);
    win.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // Painted as the application's window paints it: into one backing store,
    // never composited as layers (platform/shell_gtk.cpp).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(win.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));
    gtk_widget_show_all(win.window);
    webkit_web_view_load_uri(win.view, (host.base + "/?token=" + host.token).c_str());
    if (!spin_until([&] { return loaded(win.view); }, std::chrono::seconds(60)))
        return std::unexpected("the page did not load: " + load_state(win.view));
    auto booted = call(win.view,
        "localStorage.setItem('quillmere.desktop.firstRun.v2', JSON.stringify({ version: 2, seen: true,"
        " completed: true, completedAt: 1 })); return true;");
    if (!booted)
        return std::unexpected(booted.error());
    webkit_web_view_reload(win.view);
    spin_until([&] { return !loaded(win.view); }, std::chrono::seconds(5));
    if (!spin_until([&] { return loaded(win.view); }, std::chrono::seconds(60)))
        return std::unexpected("the page did not load again: " + load_state(win.view));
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
        if (!spin_until([&] { return loaded(win.view); }, std::chrono::seconds(60)))
            return std::unexpected("the page did not load again");
        ready = ask_ready();
    }
    if (!ready)
        return std::unexpected(ready.error());
    if ((*ready)[0] != "ready")
        return std::unexpected("the page did not boot: " + ready->dump());
    return (*ready)[1].is_string() ? (*ready)[1].get<std::string>() : std::string();
}


// One xdotool run on the test's display; its standard output. The window's
// loop runs meanwhile, so each key reaches the page as it is pressed, as an
// owner's would, and not in one burst after the last.
inline std::string xdotool(std::vector<std::string> args)
{
    common::ProcessSpec spec;
    spec.program = "xdotool";
    spec.args = std::move(args);
    spec.timeout = std::chrono::seconds(20);
    std::atomic<bool> ended { false };
    std::expected<common::ProcessResult, std::string> result = std::unexpected(std::string("not run"));
    std::thread run([&] {
        result = common::run_process(spec);
        ended = true;
    });
    spin_until([&] { return ended.load(); }, std::chrono::seconds(30));
    run.join();
    if (!result) {
        ADD_FAILURE() << "xdotool: " << result.error();
        return "";
    }
    EXPECT_TRUE(result->success()) << "xdotool: " << result->err;
    return result->out;
}

// A suite of tests over one private display, one page host and one web
// engine context, made before its first test and ended after its last.
template <class Base = ::testing::Test>
class HostedPageSuite : public Base {
protected:
    static inline std::unique_ptr<PrivateDisplay> display;
    static inline std::unique_ptr<TempHome> home;
    static inline std::unique_ptr<ScopedEnv> scale;
    static inline std::unique_ptr<PageHost> host;
    static inline WebKitWebContext* context { nullptr };
    static inline std::string setup_fault;

    static void SetUpTestSuite()
    {
        auto started = PrivateDisplay::start();
        if (!started) {
            setup_fault = started.error();
            return;
        }
        display = std::move(*started);
        home = std::make_unique<TempHome>();
        scale = std::make_unique<ScopedEnv>("GDK_SCALE", "1");
        if (!gtk_init_check(nullptr, nullptr)) {
            setup_fault = "GTK did not start on the private display";
            return;
        }
        host = std::make_unique<PageHost>();
        if (auto running = start_host(*host, home->path()); !running) {
            setup_fault = running.error();
            return;
        }
        context = webkit_web_context_new_ephemeral();
    }

    static void TearDownTestSuite()
    {
        if (context)
            g_object_unref(context);
        context = nullptr;
        host.reset();
        scale.reset();
        home.reset();
        display.reset();
    }
};

}
