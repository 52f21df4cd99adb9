#pragma once
// The running application: the setup hook that runs once when the event loop
// has started, the one way to bring the window forward, what happens when the
// window is closed (it hides to the tray, explaining itself once), the tray
// menu, and the handlers of window and run-loop events.

#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "platform/front_request.h"
#include "platform/shell.h"
#include "platform/tray.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::app {

// Everything the handlers need, owned by `run` for the life of the process.
struct Application {
    platform::Shell* shell { nullptr };
    platform::WindowConfig window;
    std::optional<platform::TrayIcon> tray_icon; // the default window icon
    features::focus::DirectLineDropScope* drop_scope { nullptr };
    daemon_link::ProjectionState* projection { nullptr };
    bool launched_hidden { false };

    std::unique_ptr<platform::Tray> tray;
    std::unique_ptr<platform::FrontRequestListener> front_requests;
};

// Set once a front request has been handled; read by the setup hook.
std::atomic<bool>& foreground_requested();

// Main thread, once.
void setup_hook(Application& app);

// Main thread. Sizes the window to its monitor's work area (failures traced).
void fit_main_window_to_work_area(Application& app);

// Main thread. Show, un-minimise, focus.
void show_main_window(Application& app);

// Main thread. Records the close hint; shows the still-running dialog the
// first time only, and only once the record is saved.
void note_window_hidden_to_tray(Application& app);

void handle_window_event(Application& app, platform::WindowEvent const& event);

// The drop scope's part of a window event: a drag entering remembers its
// paths as not dropped, a drop remembers them as dropped, a drag leaving
// forgets them; moving over the window changes nothing.
void feed_drop_scope(features::focus::DirectLineDropScope& scope, platform::WindowEvent const& event);
void handle_tray_menu(Application& app, std::string const& id);
void handle_run_event(Application& app, platform::RunEventKind kind);

// Handoff shutdown, confirmation server stop, presence marker removal. Every
// step is harmless when repeated.
void exit_clean_up();

inline constexpr char const* kStillRunningTitle = "Quillmere is still running";
inline constexpr char const* kStillRunningMessage =
    "Quillmere keeps running in the background. Find it in the system tray, or open Quillmere again to bring "
    "the window back.";

}
