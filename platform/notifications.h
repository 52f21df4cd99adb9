#pragma once
// Desktop notifications (freedesktop, through libnotify). "Granted" means a
// notification server answers on the session bus. Calls may block on the
// bus, so callers keep them off the main thread; they are serialised here.

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::platform {

// "granted" when a notification server answers, else "denied".
std::string notification_permission_state(std::string const& application_name);

// The body as the server is to get it: escaped (&, <, >) when the server
// reads markup in bodies, else as it is.
std::string notification_body_text(std::string_view body, bool server_reads_markup);

// Posts a notification with the application's icon and its desktop entry's
// name, the body escaped for a server that reads markup.
std::expected<void, std::string> show_notification(std::string const& application_name, std::string const& title,
                                                   std::string const& body);

}
