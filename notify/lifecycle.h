#pragma once
// What start-up, the window, the commands and exit ask of the notification
// side: the native context epoch, the operating system's authorization as
// last read, the presence marker and its upkeep, the activation delegate,
// and the handoff and confirmation server lifecycle.

#include "common/json.h"
#include "platform/confirmation_window.h"
#include "platform/invoke.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::notify {

// Raised by the window-event handler on every close request, destruction and
// focus change of the main window; the handoff refuses decisions of another
// epoch.
std::atomic<std::uint64_t>& native_context_epoch();

// The product's name as notifications carry it.
inline constexpr char const* kNotificationAppName = "Quillmere";

// Whether this program runs from an application copy (a folder named
// "Quillmere"): only a copy shows notifications of its own.
bool bundled();
namespace testing {
// Handler tests run from the build tree: they say whether to act as an
// application copy (nothing: ask the running program again).
void assume_application_copy(std::optional<bool> copy);
}

// Whether the last authorization read found notifications allowed ("granted":
// a notification server answers). Written by the presence loop and the
// permission work.
inline std::atomic<bool> NOTIFICATION_OS_AUTHORIZATION_GRANTED { false };

// Whether presence upkeep is on: each refresh rewrites the marker. Only a
// saved preference with permission "granted" while authorization is granted
// turns it on; every clear turns it off.
inline std::atomic<bool> NOTIFICATION_PRESENCE_ACTIVE { false };

// The notification delegate is installed (clicks can be routed).
bool delegate_ready();

namespace notification_handoff {
// Clears the handoff's tables so its workers stop. Harmless when repeated.
void shutdown();
// The orvik ids whose handoff consumer is live and holds a lease.
std::vector<std::string> covered_ids();
}

namespace native_confirmation {
struct Environment;
// Starts the confirmation server on the endpoint of `data_folder` (the
// default data folder, whatever the orvik root is): window work goes to
// `main`, which shows requests in `window`; both outlive the run. Any
// failure leaves the run without a server, silently. `environment` gives the
// console test and the clock (empty members: the system's).
void prepare(std::filesystem::path const& data_folder, platform::MainThread& main,
             platform::ConfirmationWindow& window);
void prepare(std::filesystem::path const& data_folder, platform::MainThread& main,
             platform::ConfirmationWindow& window, Environment environment);
// Stops the server when it runs, takes down a shown confirmation window and
// removes the socket file it bound. Returns once the server's threads have
// ended (each within its own limits, a few seconds at most), so the main
// thread and window it was lent may go. Harmless when nothing runs.
void stop();
}

// The presence marker, .quillmere-desktop-present in the home folder ($HOME;
// the temporary folder when HOME is unset or empty), tells the daemons that
// a desktop is present to show their notifications. Its place is the install
// contract's presence_marker entry, which removal also deletes.
std::filesystem::path notification_presence_marker_path();
// Under the mutation admission (refused: nothing happens): while upkeep is
// on, writes "1" over the marker. Only a regular file of this user is
// rewritten; a link or someone else's file is left alone.
void refresh_notification_presence_marker_at(std::filesystem::path const& marker);
// Turns presence off and removes the marker; a marker already gone is no
// failure; any other failure is traced under "notifications".
void clear_notification_presence_marker();

// One pass of the presence loop; pass 0 and every 20th after read the
// authorization again (`read_authorization`, which answers whether it is
// granted).
void presence_pass(std::uint64_t pass, std::function<bool()> const& read_authorization);
// The presence thread's body: a pass every 15 s, for the life of the process.
void presence_loop();

// Keeps what a click on a notification does: `show_main_window` brings the
// window forward, `emit` sends a page event and answers whether the page
// took it. Marks the delegate ready. A second call keeps the first ones.
void install_delegate(std::function<void()> show_main_window,
                      std::function<bool(std::string const&, common::Json)> emit);
// A click on an actionable notification: shows the window and tells the page
// which notification it was ("notification-activated").
void activate_from_notification(std::string const& orvik_id, std::string const& surface,
                                std::string const& notification_id);

}
