#pragma once
// What start-up, the window and exit ask of the notification side: the
// native context epoch, the handoff and confirmation server lifecycle, the
// presence marker and the activation delegate. Least forms until the
// notification handoff and the native confirmation server are built.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace quillmere::notify {

// Raised by the window-event handler on every close request, destruction and
// focus change of the main window; the handoff refuses decisions of another
// epoch.
std::atomic<std::uint64_t>& native_context_epoch();

namespace notification_handoff {
// Clears the handoff's tables so its workers stop. Harmless when repeated.
void shutdown();
}

namespace native_confirmation {
// Prepares and starts the confirmation server for the orviks under
// `orvik_root`. Least form: the server is not built, so nothing is started.
void prepare(std::filesystem::path const& orvik_root);
// Stops the server when it runs (and closes a shown confirmation window).
// Harmless when nothing runs.
void stop();
}

// The presence marker, .quillmere-desktop-present in the home folder, tells
// the daemons that a desktop is present to show their notifications.
std::filesystem::path presence_marker_path();
// Turns presence off and removes the marker; a marker already gone is no
// failure; any other failure is traced under "notifications".
void clear_notification_presence_marker();
// The presence thread's body. Least form: presence is only turned on once
// notification authorization is read, which this build does not do yet, so
// the loop has nothing to refresh and ends.
void presence_loop();

// Keeps `show_main_window` for notification activations.
void install_delegate(std::function<void()> show_main_window);
// Runs the kept activation (a click on an actionable notification).
void activate_from_notification();

}
