#include "platform/notifications.h"

#include "context/config.h"

#include <libnotify/notify.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace quillmere::platform {

namespace {

// The one thread that speaks to the notification server. Its GLib context is
// the thread-default one when libnotify makes its bus proxy, so the server's
// signals (a click, a close) are dispatched here.
class NotifyThread {
public:
    static NotifyThread& instance()
    {
        // Never destroyed: the thread may still run while the process ends.
        static auto* thread = new NotifyThread();
        return *thread;
    }

    // Runs `work` on the thread; nothing when it has not answered within
    // `limit` (it still runs to its end there).
    template<typename Result>
    std::optional<Result> run(std::function<Result()> work, std::chrono::milliseconds limit)
    {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto answer = task->get_future();
        auto* job = new std::function<void()>([task] { (*task)(); });
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        if (answer.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }

    // Notifications on screen by key (this thread only): kept so a later post
    // replaces them and their click still reaches us.
    std::map<std::string, NotifyNotification*> live;

private:
    NotifyThread() : m_context(g_main_context_new())
    {
        std::thread([context = m_context] {
            g_main_context_push_thread_default(context);
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    GMainContext* m_context;
};

// On the notify thread.
bool ready(std::string const& application_name)
{
    if (notify_is_initted())
        return true;
    return notify_init(application_name.c_str());
}

// On the notify thread.
bool server_answers()
{
    GList* caps = notify_get_server_caps();
    if (caps) {
        g_list_free_full(caps, g_free);
        return true;
    }
    char* name = nullptr;
    if (!notify_get_server_info(&name, nullptr, nullptr, nullptr))
        return false;
    g_free(name);
    return true;
}

// On the notify thread.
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

// On the notify thread. A notification with our icon and desktop entry, its
// body escaped for a server that reads markup: the body is plain text of
// ours, and such a server would take an "&" or a "<b>" in a message as its
// own. The entry name lets the shell show our icon and group our
// notifications under the application.
NotifyNotification* new_notification(std::string const& title, std::string const& body)
{
    auto text = notification_body_text(body, server_reads_markup());
    std::string identity(context::kBundleIdentifier);
    NotifyNotification* note
        = notify_notification_new(title.c_str(), text.empty() ? nullptr : text.c_str(), identity.c_str());
    notify_notification_set_hint_string(note, "desktop-entry", identity.c_str());
    return note;
}

std::expected<void, std::string> show(NotifyNotification* note)
{
    GError* error = nullptr;
    if (notify_notification_show(note, &error))
        return {};
    std::string message = "notifications: ";
    message += error ? error->message : "not shown";
    if (error)
        g_error_free(error);
    return std::unexpected(message);
}

void forget_closed(NotifyNotification* note, gpointer key)
{
    auto& live = NotifyThread::instance().live;
    auto found = live.find(static_cast<char const*>(key));
    if (found != live.end() && found->second == note) {
        live.erase(found);
        g_object_unref(note);
    }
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

bool notification_server_answers(std::string const& application_name, std::chrono::milliseconds limit)
{
    auto answered = NotifyThread::instance().run<bool>(
        [application_name] { return ready(application_name) && server_answers(); }, limit);
    return answered.value_or(false);
}

std::string notification_permission_state(std::string const& application_name)
{
    return notification_server_answers(application_name) ? "granted" : "denied";
}

std::expected<void, std::string> show_notification(std::string const& application_name, std::string const& title,
                                                   std::string const& body)
{
    using Shown = std::expected<void, std::string>;
    auto shown = NotifyThread::instance().run<Shown>(
        [&application_name, title, body]() -> Shown {
            if (!ready(application_name))
                return std::unexpected("notifications: no notification service");
            NotifyNotification* note = new_notification(title, body);
            auto result = show(note);
            g_object_unref(note);
            return result;
        },
        std::chrono::seconds(30));
    return shown.value_or(std::unexpected("notifications: the notification service did not answer"));
}

bool post_actionable_notification(std::string const& application_name, ActionableNotification notification,
                                  std::function<bool()> const& still_wanted, std::chrono::milliseconds limit)
{
    auto posted = NotifyThread::instance().run<bool>(
        [application_name, notification = std::move(notification), still_wanted]() mutable {
            if (!ready(application_name) || (still_wanted && !still_wanted()))
                return false;
            auto body = notification.subtitle.empty() ? notification.body
                                                      : notification.subtitle + "\n" + notification.body;
            auto& live = NotifyThread::instance().live;
            auto found = live.find(notification.key);
            NotifyNotification* note = nullptr;
            if (found != live.end()) {
                // The same object shown again carries the server's id: the
                // server replaces the notification on screen.
                note = found->second;
                auto text = notification_body_text(body, server_reads_markup());
                notify_notification_update(note, notification.title.c_str(), text.empty() ? nullptr : text.c_str(),
                                           std::string(context::kBundleIdentifier).c_str());
                notify_notification_clear_actions(note);
            } else {
                note = new_notification(notification.title, body);
                live.emplace(notification.key, note);
                g_signal_connect_data(note, "closed", G_CALLBACK(forget_closed), g_strdup(notification.key.c_str()),
                                      [](gpointer key, GClosure*) { g_free(key); }, GConnectFlags(0));
            }
            // The "default" action is what a click on the notification runs.
            auto* click = new std::function<void()>(std::move(notification.on_click));
            notify_notification_add_action(
                note, "default", "Open",
                [](NotifyNotification*, char*, gpointer data) {
                    auto const& run = *static_cast<std::function<void()>*>(data);
                    if (run)
                        run();
                },
                click, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
            return show(note).has_value();
        },
        limit);
    return posted.value_or(false);
}

void testing::forget_notification_server()
{
    (void)NotifyThread::instance().run<bool>(
        [] {
            auto& live = NotifyThread::instance().live;
            for (auto& [key, note] : live)
                g_object_unref(note);
            live.clear();
            if (notify_is_initted())
                notify_uninit();
            return true;
        },
        std::chrono::seconds(10));
}

}
