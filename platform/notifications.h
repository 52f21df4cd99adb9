#pragma once
// Desktop notifications (freedesktop, through libnotify). "Granted" means a
// notification server answers on the session bus. Calls may block on the
// bus, so callers keep them off the main thread; they are serialised here.

#include <expected>
#include <string>

namespace quillmere::platform {

// "granted" when a notification server answers, else "denied".
std::string notification_permission_state(std::string const& application_name);

std::expected<void, std::string> show_notification(std::string const& application_name, std::string const& title,
                                                   std::string const& body);

}
