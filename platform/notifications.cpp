#include "platform/notifications.h"

#include "context/config.h"

#include <libnotify/notify.h>

#include <mutex>

namespace quillmere::platform {

namespace {

std::mutex g_lock;

// Caller holds g_lock.
bool ready(std::string const& application_name)
{
    if (notify_is_initted())
        return true;
    return notify_init(application_name.c_str());
}

// Caller holds g_lock.
bool server_reads_markup()
{
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next)
        if (std::string_view(static_cast<char const*>(cap->data)) == "body-markup")
            markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

}

std::string notification_body_text(std::string_view body, bool server_reads_markup)
{
    if (!server_reads_markup)
        return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string notification_permission_state(std::string const& application_name)
{
    std::lock_guard guard(g_lock);
    if (!ready(application_name))
        return "denied";
    GList* caps = notify_get_server_caps();
    if (!caps) {
        char* name = nullptr;
        if (!notify_get_server_info(&name, nullptr, nullptr, nullptr))
            return "denied";
        g_free(name);
        return "granted";
    }
    g_list_free_full(caps, g_free);
    return "granted";
}

std::expected<void, std::string> show_notification(std::string const& application_name, std::string const& title,
                                                   std::string const& body)
{
    std::lock_guard guard(g_lock);
    if (!ready(application_name))
        return std::unexpected("notifications: no notification service");
    // The body is plain text of ours; a server that reads markup would take
    // an "&" or a "<b>" in a message as its own.
    auto text = notification_body_text(body, server_reads_markup());
    // The icon and the entry name let the shell show our icon and group our
    // notifications under the application.
    std::string identity(context::kBundleIdentifier);
    NotifyNotification* note
        = notify_notification_new(title.c_str(), text.empty() ? nullptr : text.c_str(), identity.c_str());
    notify_notification_set_hint_string(note, "desktop-entry", identity.c_str());
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string message = "notifications: ";
        message += error ? error->message : "not shown";
        if (error)
            g_error_free(error);
        return std::unexpected(message);
    }
    return {};
}

}
