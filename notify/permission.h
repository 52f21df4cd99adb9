#pragma once
// The native side of the notification settings: the system's permission to
// show notifications, the task alert link report of the daemon executable,
// the system's notification settings, and the actionable notifications the
// page posts. Blocking; called from the blocking pool.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace quillmere::notify {

// "granted" when this program runs from an application copy and a
// notification server answers within `limit`, else "unavailable". A
// freedesktop server has no prompt and no refusal: it answers or it does not.
std::string current_authorization_status(std::chrono::milliseconds limit = std::chrono::seconds(10));
// The status after asking for permission: on this desktop there is nothing
// to ask, so it is the current status.
std::string ensure_registered_status();

// Reads (or asks for) the permission; "granted" sets the authorization flag,
// anything else clears it and the presence marker. Answers {status, source}.
common::Json permission_work(bool request);

// {state, push_route_status, hook_installed, stop_hook_installed,
// probe_status, error} from one run of the located daemon executable with
// `setup-status --json`, ended at `limit`. Never fails.
common::Json task_notification_status(std::chrono::milliseconds limit = std::chrono::seconds(30));
// The same from a report already read (the daemon's standard output).
common::Json task_notification_status_from(std::string const& report);

// Opens the desktop's notification settings: `gnome-control-center
// notifications`, answered once it has started (it is left running); fails
// at once when it cannot be started.
std::expected<void, std::string> open_notification_settings_native();

// One actionable notification as the page asks for it.
struct ActionablePost {
    std::string title, subtitle, body, orvik_id, group_id, surface, notification_id, replace_id;
};
// Posts it; true only when the notification server took it within 5 s.
// False without posting unless this program runs from an application copy,
// the server answers, and the delegate is installed; `still_valid`, when
// given, is asked right before the post.
bool post(ActionablePost const& post, std::function<bool()> const& still_valid = {});
namespace testing {
// Called at the start of every post: a test makes the post's work die here.
void set_post_hook(std::function<void()> hook);
}
// The notification's name within the run: the bundle identifier and the
// replacement id, or, without one, the process id and a counter from 0.
std::string notification_request_id(std::string const& replace_id);

}
