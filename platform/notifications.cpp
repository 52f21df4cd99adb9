#include "platform/notifications.h"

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
    NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string text = "notifications: ";
        text += error ? error->message : "not shown";
        if (error)
            g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

}
