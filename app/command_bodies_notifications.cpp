#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "gateway/command_args.h"
#include "gateway/command_gates.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "notify/permission.h"
#include "notify/preferences.h"

#include <array>
#include <chrono>
#include <system_error>

// The notification settings' commands: the page's preferences file and the
// presence it turns on, the system's permission, an orvik's detail policy,
// the task alert link, the system's settings, the page's own actionable
// notifications, and the page's side of the notification handoff (its
// heartbeats, its context of an offer and its decision on it).

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace handoff = notify::handoff;
namespace probe = notify::notification_handoff::probe;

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
    auto marker = notify::notification_presence_marker_path();
    bool marker_exists = std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found
        && !ec;
    Json subscribed = Json::array();
    for (auto const& id : daemon_link::connected_event_ids(inputs.projection))
        subscribed.push_back(id);
    Json confirmed = Json::array();
    for (auto const& id : notify::notification_handoff::covered_ids())
        confirmed.push_back(id);
    reply(Json { { "active", notify::NOTIFICATION_PRESENCE_ACTIVE.load() },
                 { "marker_path_exists", marker_exists },
                 { "os_authorized", notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED.load() },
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

// A page record read strictly, refused as the argument `key` when it does
// not read.
template <typename Read>
auto record_arg(CommandArgs const& args, Json const& all, char const* key, Read read)
    -> std::expected<typename decltype(read(all))::value_type, std::string>
{
    auto value = args.value(key);
    if (!value)
        return std::unexpected(value.error());
    auto record = read(*value);
    if (!record)
        return std::unexpected(args.invalid(key, record.error()));
    return std::move(*record);
}

std::function<bool()> still_valid(std::optional<handoff::Guard> const& guard)
{
    if (!guard)
        return {};
    return [guard = *guard] { return notify::notification_handoff::guard_valid(guard); };
}

// Posting under the device-change admission, re-checked against the handoff
// guard right before the post when there is one.
std::expected<bool, std::string> post_now(notify::ActionablePost const& post, std::optional<handoff::Guard> const& guard)
{
    probe::emit(probe::Stage::NativePost);
    if (guard && !notify::notification_handoff::guard_valid(*guard)) {
        probe::emit(probe::Stage::NativeRejected);
        return false;
    }
    auto admitted = gateway::desktop_native_mutation_admission("desktop_notify_actionable");
    if (!admitted)
        return std::unexpected(admitted.error());
    bool shown = false;
    try {
        shown = notify::post(post, still_valid(guard));
    } catch (...) {
        // A post that died showed nothing: the probe says so, and the worker
        // still ends as a dead one, answered with its label.
        probe::emit(probe::Stage::NativeRejected);
        throw;
    }
    probe::emit(shown ? probe::Stage::NativeAccepted : probe::Stage::NativeRejected);
    return shown;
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
    std::optional<handoff::Guard> guard;
    if (args.contains("handoffGuard")) {
        auto given = record_arg(read, args, "handoffGuard", handoff::read_guard);
        if (!given)
            return fail(reply, given.error());
        guard = std::move(*given);
    }
    gateway::desktop_blocking(
        entry.label,
        [post = std::move(post), guard]() -> std::expected<Json, std::string> {
            auto shown = post_now(post, guard);
            if (!shown)
                return std::unexpected(shown.error());
            return Json(*shown);
        },
        std::move(reply));
}

void handoff_poll(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto beats = record_arg(CommandArgs(entry.name, args), args, "beats", handoff::read_heartbeats);
    if (!beats)
        return fail(reply, beats.error());
    reply(notify::notification_handoff::poll(*beats, inputs.projection));
}

void handoff_context(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto update = record_arg(CommandArgs(entry.name, args), args, "update", handoff::read_context_update);
    if (!update)
        return fail(reply, update.error());
    reply(Json(notify::notification_handoff::update_context(*update)));
}

void handoff_decide(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto decision = record_arg(CommandArgs(entry.name, args), args, "decision", handoff::read_decision);
    if (!decision)
        return fail(reply, decision.error());
    gateway::desktop_blocking(
        entry.label,
        [decision = std::move(*decision)]() -> std::expected<Json, std::string> {
            return notify::notification_handoff::decide(
                decision, [&decision](notify::notification_handoff::Texts const& texts, handoff::Offer const& offer) {
                    notify::ActionablePost post { texts.title,       texts.subtitle,         texts.body,
                                                  offer.scope.orvik_id, decision.group_id,   decision.surface,
                                                  decision.notification_id, decision.replace_id };
                    auto shown = post_now(post, decision.guard);
                    return shown && *shown;
                });
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 11> kNotifications = { {
    { "desktop_notification_handoff_context", handoff_context },
    { "desktop_notification_handoff_decide", handoff_decide },
    { "desktop_notification_handoff_poll", handoff_poll },
    { "desktop_notification_permission", permission },
    { "desktop_notification_presence_status", presence_status },
    { "desktop_notification_state_load", state_load },
    { "desktop_notification_state_save", state_save },
    { "desktop_notify_actionable", actionable },
    { "desktop_notify_policy_get", policy_get },
    { "desktop_open_notification_settings", open_settings },
    { "desktop_task_notification_status", task_status },
} };

}

std::span<BuiltBody const> notification_bodies()
{
    return kNotifications;
}

}
