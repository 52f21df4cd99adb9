/*
 * Turns what the notification server and the daemon's setup report say into small JSON statuses,
 * and posts notifications whose clicks lead back to the window. permission_work carries the
 * authorization reading into the shared flag, while post asks the server afresh instead of relying
 * on that flag. Running the daemon and reading its report are separate steps, so a report can be
 * judged without a process.
 */
#include "notify/permission.h"

#include "common/process.h"
#include "context/config.h"
#include "notify/lifecycle.h"
#include "platform/notifications.h"
#include "runtime/agentd_locator.h"

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace quillmere::notify {

namespace {

using common::Json;

constexpr char const* kPermissionSource = "macos-user-notification-center";
constexpr char const* kSettingsFailed = "Quillmere couldn't open your notification settings.";
constexpr char const* kRunPrefix = "run quillmere-agentd setup-status: ";
constexpr char const* kNoReport = "The local service did not report notification status.";

// The starting point for good and failed reports alike, so the same six keys are there whatever
// happened. A null stop_hook_installed means the report did not say, which false would hide.
Json empty_task_status()
{
    return Json { { "state", "unknown" },     { "push_route_status", "" }, { "hook_installed", false },
                  { "stop_hook_installed", nullptr }, { "probe_status", "" },      { "error", "" } };
}

}

std::string current_authorization_status(std::chrono::milliseconds limit)
{
    // Comes first so that a program outside an application copy answers at once, without waiting
    // on the server for up to `limit`.
    if (!bundled())
        return "unavailable";
    return platform::notification_server_answers(kNotificationAppName, limit) ? "granted" : "unavailable";
}

std::string ensure_registered_status() { return current_authorization_status(); }

Json permission_work(bool request)
{
    auto status = request ? ensure_registered_status() : current_authorization_status();
    if (status == "granted") {
        NOTIFICATION_OS_AUTHORIZATION_GRANTED = true;
    } else {
        // The flag falls before the clear: a preference saved between the two steps then finds
        // authorization gone and cannot turn upkeep back on.
        NOTIFICATION_OS_AUTHORIZATION_GRANTED = false;
        clear_notification_presence_marker();
    }
    return Json { { "status", status }, { "source", kPermissionSource } };
}

Json task_notification_status_from(std::string const& report)
{
    auto answer = empty_task_status();
    auto parsed = common::parse_json(report);
    if (!parsed) {
        answer["error"] = kNoReport;
        return answer;
    }
    // A value of the wrong type counts as absent: a push_route_status of 7 becomes an empty
    // string.
    auto route = parsed->is_object() ? common::string_at(*parsed, "push_route_status").value_or("") : "";
    Json hooks = parsed->is_object() && parsed->contains("claude_code_jsonl") ? (*parsed)["claude_code_jsonl"]
                                                                              : Json();
    bool hook = hooks.is_object() && common::bool_at(hooks, "hook_installed").value_or(false);
    answer["push_route_status"] = route;
    answer["hook_installed"] = hook;
    if (auto stop = hooks.is_object() ? common::bool_at(hooks, "stop_hook_installed") : std::nullopt)
        answer["stop_hook_installed"] = *stop;
    if (hooks.is_object())
        answer["probe_status"] = common::string_at(hooks, "probe_status").value_or("");
    // The order decides: native_push wins even with the hook installed, and awaiting_first_message
    // gives linked with the hook but waiting_first without it. An unlisted route without a hook
    // stays unknown.
    if (route == "native_push")
        answer["state"] = "connected";
    else if (hook)
        answer["state"] = "linked";
    else if (route == "not_configured" || route == "host_unsupported")
        answer["state"] = "not_connected";
    else if (route == "awaiting_first_message")
        answer["state"] = "waiting_first";
    return answer;
}

Json task_notification_status(std::chrono::milliseconds limit)
{
    common::ProcessSpec spec;
    spec.program = runtime::agentd_locator::agentd_binary().string();
    spec.args = { "setup-status", "--json" };
    // A daemon that never ends must not hold a worker (and the page's task
    // alert strip) for good.
    spec.timeout = limit;
    auto run = common::run_process(spec);
    if (!run) {
        auto answer = empty_task_status();
        answer["error"] = kRunPrefix + run.error();
        return answer;
    }
    // Tested before the output is read, since a run that was cut off may have printed part of a
    // report.
    if (run->timed_out) {
        auto answer = empty_task_status();
        answer["error"] = std::string(kRunPrefix) + "no answer within "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
        return answer;
    }
    // The exit status is passed over: a printed report counts even when the run ended with an
    // error.
    return task_notification_status_from(run->out);
}

std::expected<void, std::string> open_notification_settings_native()
{
    // When Settings was not open, this program is Settings, and runs until
    // the owner closes it: it is started in a session of its own and left
    // running, never waited on, and reaped whenever it ends.
    common::ProcessSpec spec;
    spec.program = "gnome-control-center";
    spec.args = { "notifications" };
    spec.new_session = true;
    auto started = common::spawn_detached_typed(spec);
    if (!started)
        return std::unexpected(kSettingsFailed);
    common::reap_in_background(*started);
    return {};
}

std::string notification_request_id(std::string const& replace_id)
{
    static std::atomic<std::uint64_t> counter { 0 };
    std::string id(context::kBundleIdentifier);
    if (!replace_id.empty())
        return id + "." + replace_id;
    // With process id 412, the first two calls give names ending in .412.0 and .412.1; the atomic
    // step keeps threads from sharing a number.
    return id + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

namespace {
std::mutex g_post_hook_lock;
std::function<void()> g_post_hook;
}

void testing::set_post_hook(std::function<void()> hook)
{
    std::lock_guard lock(g_post_hook_lock);
    g_post_hook = std::move(hook);
}

bool post(ActionablePost const& post, std::function<bool()> const& still_valid)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(g_post_hook_lock);
        // Copied under the lock and called after its release, so a hook may itself call
        // set_post_hook without a deadlock.
        hook = g_post_hook;
    }
    if (hook)
        hook();
    // The quick tests come first; the last one may wait up to 10 s for the server.
    if (!bundled() || !delegate_ready() || current_authorization_status() != "granted")
        return false;
    platform::ActionableNotification notification;
    notification.key = notification_request_id(post.replace_id);
    notification.title = post.title;
    notification.subtitle = post.subtitle;
    notification.body = post.body;
    // Holds copies, because the click can come after this call and the caller's strings are gone.
    notification.on_click = [orvik = post.orvik_id, surface = post.surface, id = post.notification_id] {
        activate_from_notification(orvik, surface, id);
    };
    return platform::post_actionable_notification(kNotificationAppName, std::move(notification), still_valid);
}

}
