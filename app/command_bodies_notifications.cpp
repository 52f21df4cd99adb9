#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "gateway/command_args.h"
#include "gateway/command_gates.h"
#include "notify/lifecycle.h"
#include "notify/permission.h"
#include "notify/preferences.h"

#include <array>
#include <chrono>
#include <system_error>

// The notification settings' commands: the page's preferences file and the
// presence it turns on, the system's permission, an orvik's detail policy,
// the task alert link, the system's settings, and the page's own actionable
// notifications.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;

void answer(platform::Reply& reply, std::expected<Json, std::string> result)
{
    if (result)
        reply(std::move(*result));
    else
        fail(reply, std::move(result.error()));
}

void state_load(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    answer(reply, notify::load_notification_state());
}

void state_save(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto state = CommandArgs(entry.name, args).value("state");
    if (!state)
        return fail(reply, state.error());
    auto admitted = gateway::desktop_native_mutation_admission(entry.name);
    if (!admitted)
        return fail(reply, admitted.error());
    answer(reply, notify::save_notification_state(*state));
}

void presence_status(CommandHandlerInputs const& inputs, CommandEntry const&, Json, platform::Reply reply)
{
    std::error_code ec;
    auto marker = notify::presence_marker_path();
    bool marker_exists = std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found
        && !ec;
    Json subscribed = Json::array();
    for (auto const& id : daemon_link::connected_event_ids(inputs.projection))
        subscribed.push_back(id);
    Json confirmed = Json::array();
    for (auto const& id : notify::notification_handoff::covered_ids())
        confirmed.push_back(id);
    reply(Json { { "active", notify::presence_active().load() },
                 { "marker_path_exists", marker_exists },
                 { "os_authorized", notify::os_authorization_granted().load() },
                 { "subscribed_orvik_ids", std::move(subscribed) },
                 { "confirmed_orvik_ids", std::move(confirmed) } });
}

// A read of the permission takes no admission; asking for it is a device
// change and holds the admission until the answer.
void permission(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto request = CommandArgs(entry.name, args).boolean("request");
    if (!request)
        return fail(reply, request.error());
    auto work = [request = *request]() -> std::expected<Json, std::string> { return notify::permission_work(request); };
    if (*request)
        gateway::desktop_mutation_blocking(entry.name, entry.label, work, std::move(reply));
    else
        gateway::desktop_blocking(entry.label, work, std::move(reply));
}

void policy_get(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id)]() -> std::expected<Json, std::string> {
            auto record = daemon_link::record_for_orvik(orvik_id);
            if (!record)
                return std::unexpected(record.error());
            return daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get", std::string_view("{}"),
                                             std::chrono::seconds(2));
        },
        std::move(reply));
}

void task_status(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        entry.label, []() -> std::expected<Json, std::string> { return notify::task_notification_status(); },
        std::move(reply));
}

void open_settings(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        entry.label,
        []() -> std::expected<Json, std::string> {
            if (auto opened = notify::open_notification_settings_native(); !opened)
                return std::unexpected(opened.error());
            return Json { { "status", "opened" } };
        },
        std::move(reply));
}

void actionable(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    notify::ActionablePost post;
    std::pair<char const*, std::string*> const fields[] = {
        { "title", &post.title },     { "body", &post.body },
        { "subtitle", &post.subtitle }, { "orvikId", &post.orvik_id },
        { "surface", &post.surface }, { "notificationId", &post.notification_id },
        { "groupId", &post.group_id }, { "replaceId", &post.replace_id },
    };
    for (auto [key, field] : fields) {
        auto value = read.text(key);
        if (!value)
            return fail(reply, value.error());
        *field = std::move(*value);
    }
    // A guard ties the post to a pending handoff offer. This build holds no
    // pending offers, so no guard can still match one: nothing is posted and
    // no admission is taken.
    if (args.is_object() && args.contains("handoffGuard") && !args["handoffGuard"].is_null())
        return reply(Json(false));
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [post = std::move(post)]() -> std::expected<Json, std::string> { return Json(notify::post(post)); },
        std::move(reply));
}

constexpr std::array<BuiltBody, 8> kNotifications = { {
    { "desktop_notification_permission", permission, true },
    { "desktop_notification_presence_status", presence_status, true },
    { "desktop_notification_state_load", state_load, true },
    { "desktop_notification_state_save", state_save, true },
    { "desktop_notify_actionable", actionable, true },
    { "desktop_notify_policy_get", policy_get, true },
    { "desktop_open_notification_settings", open_settings, true },
    { "desktop_task_notification_status", task_status, true },
} };

}

std::span<BuiltBody const> notification_bodies()
{
    return kNotifications;
}

}
