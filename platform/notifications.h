#pragma once
// Desktop notifications (freedesktop, through libnotify). Every call to the
// notification server runs on one thread of this layer, which also runs the
// GLib context the server's click signals arrive on, so clicks are heard
// whatever loop the program itself runs (the window's GTK loop, or none in
// the page host). Callers may block on the bus up to the stated bounds and
// keep these calls off the main thread.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// "granted" when a notification server answers, else "denied": the page's
// own shell API word.
std::string notification_permission_state(std::string const& application_name);

// Whether a notification server answers on the session bus within `limit`.
bool notification_server_answers(std::string const& application_name,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// The body as the server is to get it: escaped (&, <, >) when the server
// reads markup in bodies, else as it is.
std::string notification_body_text(std::string_view body, bool server_reads_markup);

// Posts a notification with the application's icon and its desktop entry's
// name, the body escaped for a server that reads markup.
std::expected<void, std::string> show_notification(std::string const& application_name, std::string const& title,
                                                   std::string const& body);

// A notification the owner can click. `key` names it within the run: a later
// post with the same key replaces the one on screen instead of stacking.
// The subtitle, when not empty, is folded into the body as its first line
// (the freedesktop notification has no second title line).
struct ActionableNotification {
    std::string key;
    std::string title;
    std::string subtitle;
    std::string body;
    // Runs on this layer's thread when the owner clicks the notification.
    std::function<void()> on_click;
};

// Posts (or replaces) the notification; true only when the server took it
// within `limit`. `still_wanted` is asked just before the post, on this
// layer's thread; false there posts nothing.
bool post_actionable_notification(std::string const& application_name, ActionableNotification notification,
                                  std::function<bool()> const& still_wanted = {},
                                  std::chrono::milliseconds limit = std::chrono::seconds(5));

namespace testing {

// Drops the notifications on screen and this layer's link to the server, so
// the next call finds the server on the session bus of that moment: a test
// program gives each case a bus and a server of its own.
void forget_notification_server();

}

}
