/*
 * Wires a started shell to the tray, front requests, notifications and background work, then
 * answers the window, menu and run-loop events that follow. Opening from the tray, a front request
 * and the notification delegate all end in show_main_window; the last two may start on another
 * thread and go through run_on_main first. The window state that other threads need is mirrored in
 * atomics, which show_main_window and handle_window_event keep up to date. Quitting goes through
 * the shell's exit, and the run events then do the clean-up.
 */
#include "app/setup_hook.h"

#include "app/host_session.h"
#include "app/window_fit.h"
#include "common/pools.h"
#include "context/config.h"
#include "features/devices/account_bridge.h"
#include "daemon_link/folder_permissions.h"
#include "gateway/app_data.h"
#include "gateway/diagnostics.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "provision/startup_pass.h"
#include "runtime/residency.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace quillmere::app {

namespace {

// handle_tray_menu compares ids whole, so the tray's items and the handler must share these
// constants; the window's quit key reuses the second.
constexpr char const* kOpenItem = "residency_open";
constexpr char const* kQuitItem = "residency_quit";

// The helmet of the product's crest with its visor slit, in one colour: the
// panel draws it in its own text colour, as it does its other icons.
constexpr char const* kTraySymbolicSvg
    = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
      R"(<path fill="#bebebe" fill-rule="evenodd" d="M2.2 6.7A5.8 5.4 0 0 1 13.8 6.7V11.5L8 15.2 2.2 11.5Z)"
      R"(M3.7 7.4V8.6H12.3V7.4Z"/></svg>)";

// Set once the setup hook has handed the application to the front-request
// observer; a request before that is only traced.
std::atomic<Application*> g_front_target { nullptr };

// The main window as its own events and our show and hide tell it: the
// handoff's sampler reads it from any thread, never asking GTK off the main
// thread.
struct MainWindowSeen {
    // Taken from the shell once in setup_hook and cleared when main is destroyed; while it is
    // false the sampler does not read the other two.
    std::atomic<bool> exists { false };
    // Turned on by a successful show or by gaining focus, and off by a close request; losing focus
    // alone leaves it as it was.
    std::atomic<bool> visible { false };
    std::atomic<bool> focused { false };
};
MainWindowSeen g_main_window;

// Does no window work itself but queues it for the main thread. The flag is set inside the queued
// work, just ahead of the show, so it stands for a request being handled and not merely received.
void on_front_request()
{
    gateway::diagnostic_trace("residency", "front request received");
    Application* app = g_front_target.load();
    if (!app)
        return;
    app->shell->run_on_main([app] {
        foreground_requested().exchange(true);
        show_main_window(*app);
    });
}

void observe_front_requests(Application& app)
{
    // Stored before the listener starts, because the callback may fire as soon as the socket is
    // open and would otherwise find null.
    g_front_target.store(&app);
    auto socket = platform::front_request_socket_path(gateway::fallback_app_data_dir());
    auto listener = platform::FrontRequestListener::start(socket, on_front_request);
    if (!listener) {
        // Only a failure of the socket can land here; the instance then runs
        // without being reachable by later launches.
        gateway::diagnostic_trace("residency", "front-request observer not registered: " + listener.error());
        return;
    }
    // The application takes ownership; left as a local, the listener would be destroyed on return.
    app.front_requests = std::move(*listener);
    gateway::diagnostic_trace("residency", "front-request observer registered");
}

// Hands the tray's error back instead of tracing it; setup_hook traces it and carries on without a
// tray.
std::expected<void, std::string> build_tray(Application& app)
{
    platform::TrayOptions options;
    options.id = std::string(context::kBundleIdentifier);
    options.tooltip = "Quillmere";
    options.symbolic_svg = kTraySymbolicSvg;
    options.description = "Quillmere";
    options.icon_folder = gateway::app_data_dir() / "tray";
    options.items = { { kOpenItem, "Open Quillmere" }, { kQuitItem, "Quit" } };
    // The callback keeps a reference, so the application must stay alive for as long as the tray
    // can call it.
    options.on_menu = [&app](std::string const& id) { handle_tray_menu(app, id); };
    if (app.tray_icon)
        options.icon = app.tray_icon;
    else
        gateway::diagnostic_trace("residency", "tray built without an icon (no default window icon)");
    auto tray = platform::make_tray(std::move(options));
    if (!tray)
        return std::unexpected(tray.error());
    app.tray = std::move(*tray);
    return {};
}

// A background thread the setup hook neither names, waits for nor keeps.
template <typename Body> void start_background_thread(Body body)
{
    try {
        // Detached, because destroying a joinable std::thread terminates the process. The body may
        // therefore use only what it owns or what lives as long as the process.
        std::thread(std::move(body)).detach();
    } catch (std::system_error const& failure) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", failure.what());
        // _Exit runs no atexit handlers or static destructors and need not flush streams, hence
        // the explicit flush.
        std::fflush(stderr);
        std::_Exit(101);
    }
}

}

std::atomic<bool>& foreground_requested()
{
    static std::atomic<bool> requested { false };
    return requested;
}

// The callbacks handed out here keep references to app, which must therefore outlive this call and
// the threads that use it.
void setup_hook(Application& app)
{
    // Seeded before the sampler is installed, which would otherwise report no window for one that
    // exists.
    g_main_window.exists = app.shell->has_window("main");
    notify::notification_handoff::set_main_window_sampler(
        []() -> std::optional<notify::notification_handoff::MainWindowReading> {
            if (!g_main_window.exists)
                return std::nullopt;
            return notify::notification_handoff::MainWindowReading { g_main_window.visible.load(),
                                                                     g_main_window.focused.load() };
        });
    // Fitted before the first show, so the window does not appear at its configured size and then
    // change.
    fit_main_window_to_work_area(app);
    if (!app.launched_hidden)
        show_main_window(app);
    // On Linux the shell's path resolver names the same folder as the fallback.
    gateway::remember_app_data_dir(gateway::fallback_app_data_dir());
    report_inherited_host_session_env();
    // Static because the posted task uses it after this function may have returned.
    static auto confirmation_window = platform::make_gtk_confirmation_window();
    // The capture works out root now, on this thread; prepare runs on a worker, so setup does not
    // wait for it.
    asio::post(common::async_workers(), [&app, root = daemon_link::platform_default_data_dir()] {
        notify::native_confirmation::prepare(root, *app.shell, *confirmation_window);
    });
    observe_front_requests(app);
    if (auto tray = build_tray(app); !tray)
        gateway::diagnostic_trace("residency", "tray icon unavailable: " + tray.error());
    // A hidden launch stays hidden unless a front request has set the flag by now; a normal launch
    // was already shown above.
    if (app.launched_hidden && foreground_requested().load())
        show_main_window(app);
    notify::install_delegate([&app] { app.shell->run_on_main([&app] { show_main_window(app); }); },
                             [&app](std::string const& event, common::Json payload) {
                                 return app.shell->bridge().emit_heard(event, payload);
                             });

    // Both steps share one thread so that the first-run default is applied before the login item's
    // arguments are refreshed.
    start_background_thread([] {
        runtime::residency::apply_autostart_first_run_default();
        runtime::residency::refresh_login_item_args_once();
    });
    start_background_thread([] { daemon_link::normalize_bot_data_permissions(); });
    runtime::residency::keepalive_start_supervisor();
    start_background_thread([] { notify::presence_loop(); });
    start_background_thread([] { provision::run_startup_provisioning(); });
}

// Gives the configured size, the monitor and the frame to plan_window_fit and applies the result.
// A 1360x860 window on a 1280x700 monitor at scale 1 becomes 1232x668 at 24,16, which is centred:
// (1280 - 1232) / 2 = 24 and (700 - 668) / 2 = 16.
void fit_main_window_to_work_area(Application& app)
{
    auto& shell = *app.shell;
    if (!shell.has_window(app.window.label) || app.window.label != "main")
        return;
    auto monitor = shell.current_monitor();
    if (!monitor)
        monitor = shell.primary_monitor();
    if (!monitor) {
        gateway::diagnostic_trace("window", "no monitor to size the window for; kept the configured size");
        return;
    }
    // The frame starts at zero and stays there when either size below cannot be read.
    WindowFitInput input { static_cast<double>(app.window.width), static_cast<double>(app.window.height),
                           static_cast<double>(app.window.min_width), static_cast<double>(app.window.min_height),
                           *monitor, 0, 0 };
    auto outer = shell.outer_size();
    auto inner = shell.inner_size();
    if (outer && inner) {
        // An inner size at or above the outer one counts as no frame, so the difference cannot go
        // below zero; outer 1370 and inner 1360 give 10.
        input.frame_width = outer->width > inner->width ? outer->width - inner->width : 0;
        input.frame_height = outer->height > inner->height ? outer->height - inner->height : 0;
    }
    auto plan = plan_window_fit(input);
    if (!plan)
        return;
    // The minimum goes first: on a 900x600 screen a 960x640 minimum would conflict with the
    // planned size. If lowering it fails, sizing is still tried.
    if (plan->lowered_minimum)
        if (auto lowered = shell.set_min_size(*plan->lowered_minimum); !lowered)
            gateway::diagnostic_trace("window", "lower the minimum size to fit a small screen: " + lowered.error());
    // The position was planned for this size, so the window is not moved when sizing fails.
    if (auto sized = shell.set_inner_size(plan->size); !sized) {
        gateway::diagnostic_trace("window", "size the window to the work area: " + sized.error());
        return;
    }
    if (auto placed = shell.set_outer_position(plan->x, plan->y); !placed)
        gateway::diagnostic_trace("window", "centre the window in the work area: " + placed.error());
}

void show_main_window(Application& app)
{
    auto& shell = *app.shell;
    if (!shell.has_window("main")) {
        gateway::diagnostic_trace("residency", "asked to show the window, but none exists");
        return;
    }
    // A failed show leaves the visible flag as it was. Un-minimising and focusing are tried either
    // way, and their results are ignored.
    if (auto shown = shell.show_window(); !shown)
        gateway::diagnostic_trace("residency", "show the window: " + shown.error());
    else
        g_main_window.visible = true;
    (void)shell.unminimize_window();
    (void)shell.focus_window();
}

void note_window_hidden_to_tray(Application& app)
{
    // There are three outcomes: an error is traced and shows nothing, false means the hint was
    // recorded before, and true means this close recorded it and the dialog is due.
    auto recorded = runtime::residency::update_state(gateway::app_data_dir(),
                                                     runtime::residency::record_close_to_tray_hint);
    if (!recorded) {
        gateway::diagnostic_trace("residency", "record close hint: " + recorded.error());
        return;
    }
    if (*recorded)
        app.shell->show_message_dialog(kStillRunningTitle, kStillRunningMessage);
}

// Updates the mirrored state first, then acts on the event, then offers it to the drop scope,
// which reacts to drags only.
void handle_window_event(Application& app, platform::WindowEvent const& event)
{
    using Kind = platform::WindowEventKind;
    if (event.label == "main"
        && (event.kind == Kind::CloseRequested || event.kind == Kind::Destroyed || event.kind == Kind::FocusGained
            || event.kind == Kind::FocusLost)) {
        g_main_window.focused = event.kind == Kind::FocusGained;
        if (event.kind == Kind::FocusGained)
            g_main_window.visible = true;
        if (event.kind == Kind::CloseRequested)
            g_main_window.visible = false;
        if (event.kind == Kind::Destroyed)
            g_main_window.exists = false;
        // Moves once per tracked event, so whoever kept an earlier value can tell that the
        // window's state has changed since.
        notify::native_context_epoch().fetch_add(1);
    }
    switch (event.kind) {
    case Kind::CloseRequested:
        (void)app.shell->hide_window();
        note_window_hidden_to_tray(app);
        break;
    case Kind::QuitRequested:
        // The window's quit key is the tray's Quit.
        handle_tray_menu(app, kQuitItem);
        break;
    default:
        break;
    }
    feed_drop_scope(*app.drop_scope, event);
}

void feed_drop_scope(features::focus::DirectLineDropScope& scope, platform::WindowEvent const& event)
{
    using Kind = platform::WindowEventKind;
    if (event.kind == Kind::DragEnter)
        scope.remember_as(event.paths, false);
    else if (event.kind == Kind::DragDrop)
        scope.remember_as(event.paths, true);
    else if (event.kind == Kind::DragLeave)
        scope.clear();
}

void handle_tray_menu(Application& app, std::string const& id)
{
    if (id == kOpenItem) {
        show_main_window(app);
    } else if (id == kQuitItem) {
        // The marker goes before the exit is requested; exit_clean_up removes it again, which does
        // no harm.
        notify::clear_notification_presence_marker();
        app.shell->exit(0);
    }
}

void handle_run_event(Application&, platform::RunEventKind kind)
{
    // Only Exit shuts the account bridge down, ahead of the shared clean-up. One quit may bring
    // several of these events, so the clean-up has to bear repeats.
    switch (kind) {
    case platform::RunEventKind::Exit:
        features::devices::official_account::shutdown();
        exit_clean_up();
        break;
    case platform::RunEventKind::ExitRequested:
    case platform::RunEventKind::WindowDestroyed:
        exit_clean_up();
        break;
    }
}

void exit_clean_up()
{
    notify::notification_handoff::shutdown();
    notify::native_confirmation::stop();
    notify::clear_notification_presence_marker();
}

}
