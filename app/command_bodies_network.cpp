#include "app/command_bodies.h"
#include "gateway/command_args.h"
#include "provision/network_surface.h"
#include "runtime/acquisition.h"
#include "runtime/relaunch.h"
#include "runtime/runtime_start.h"

#include <array>

// The bodies of the network mode and the offline update import. They run on
// the main thread, one at a time, and answer before they return; a failure
// reaches the page as the runtime error object.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;

provision::NetworkSurfaceRuntime const& network_runtime()
{
    static provision::NetworkSurfaceRuntime const services {
        .request =
            [](daemon_link::RegistryRecord const& record, std::string_view method, std::string_view path,
               std::optional<std::string> const& body, std::chrono::milliseconds limit, bool acquire) {
                return runtime::request_with_runtime_acquisition(record, method, path, body, limit, acquire);
            },
        .relaunch_permit = [](daemon_link::RegistryRecord const& record) { return runtime::daemon_relaunch_permit(record); },
        .mark_auto_relaunch = [](provision::SurfaceAnswer answer,
                                 bool spent) { return runtime::mark_auto_relaunch(std::move(answer), spent); },
        .record_error = [](std::string_view text) { return runtime::runtime_record_error(text); },
    };
    return services;
}

void answer(platform::Reply& reply, provision::SurfaceAnswer result)
{
    if (result)
        reply(std::move(*result));
    else
        reply(std::unexpected(result.error().to_json()));
}


template<provision::SurfaceAnswer (*read)(bool, provision::NetworkSurfaceRuntime const&,
                                          provision::NetworkSurfaceLimits const&)>
void recoverable_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto recover = CommandArgs(entry.name, args).optional_boolean("recover");
    if (!recover)
        return fail(reply, recover.error());
    answer(reply, read(recover->value_or(false), network_runtime(), {}));
}

void network_mode_set(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto mode = read.optional_text("mode");
    if (!mode)
        return fail(reply, mode.error());
    auto hub = read.optional_text("hub");
    if (!hub)
        return fail(reply, hub.error());
    answer(reply, provision::desktop_network_mode_set(*mode, *hub, network_runtime()));
}

void upgrade_import(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto path = CommandArgs(entry.name, args).text("path");
    if (!path)
        return fail(reply, path.error());
    answer(reply, provision::desktop_upgrade_import(*path, network_runtime()));
}

constexpr std::array<BuiltBody, 4> kNetwork = { {
    { "desktop_network_mode_get", recoverable_read<provision::desktop_network_mode_get> },
    { "desktop_network_mode_set", network_mode_set },
    { "desktop_upgrade_import", upgrade_import },
    { "desktop_upgrade_status", recoverable_read<provision::desktop_upgrade_status> },
} };

}

std::span<BuiltBody const> network_bodies()
{
    return kNetwork;
}

}
