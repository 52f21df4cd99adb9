/*
 * Forwards four desktop commands to the daemon named by the registry lookup, using the callbacks
 * in NetworkSurfaceRuntime for the request itself. Commands that may wake the runtime first take
 * an admission guard, held in a local variable so that it covers the request until the function
 * returns. An admission error goes back as it is, while a lookup error is first put through
 * `record_error`. The steps come in a different order in each command, which decides the error
 * reported when several things are wrong.
 */
#include "provision/network_surface.h"
#include "daemon_link/projection_push.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"
#include "gateway/command_gates.h"

#include <atomic>

namespace quillmere::provision {

namespace {

using Category = gateway::RuntimeFailureCategory;

constexpr std::string_view kNetworkModeRoute = "/api/v1/system/network-mode";

// A read takes the admission only when it may wake the runtime; the guard
// lives until the answer is built.
using Admission = std::optional<gateway::MutationAdmissionGuard>;

// Absent and blank text both become nullopt, so callers need only one test.
std::optional<std::string> trimmed_text(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

}

namespace {
std::atomic<std::int64_t> g_holder_probe_ms { 750 };
}

std::chrono::milliseconds holder_probe_limit() { return std::chrono::milliseconds(g_holder_probe_ms.load()); }

// Reaches only limits built afterwards: NetworkSurfaceLimits reads this value in its member
// initializer, so an existing object keeps the one it started with.
void testing::set_holder_probe_limit(std::chrono::milliseconds limit) { g_holder_probe_ms = limit.count(); }

std::expected<RegistryRecord, std::string> record_for_network_surface(NetworkSurfaceLimits const& limits)
{
    return daemon_link::record_for_network_surface(limits.holder_probe);
}

std::optional<std::string> network_mode_change_body(std::optional<std::string> const& mode,
                                                    std::optional<std::string> const& hub)
{
    Json body = Json::object();
    if (auto value = trimmed_text(mode))
        body["mode"] = *value;
    if (auto value = trimmed_text(hub))
        body["hub"] = *value;
    if (body.empty())
        return std::nullopt;
    return common::dump_json(body);
}

SurfaceAnswer desktop_network_mode_get(bool recover, NetworkSurfaceRuntime const& runtime,
                                       NetworkSurfaceLimits const& limits)
{
    // The lookup comes before the admission here because the relaunch permit is asked about this
    // very record.
    auto record = record_for_network_surface(limits);
    if (!record)
        return std::unexpected(runtime.record_error(record.error()));
    Admission admission;
    bool acquire = false;
    bool relaunch = false;
    // With `recover` set, the permit is not even asked, so an explicit recovery is never marked as
    // the automatic relaunch. The three outcomes are: recover gives acquire without relaunch; no
    // recover but a permit gives both; neither gives a plain read with no admission.
    if (recover || runtime.relaunch_permit(*record)) {
        auto guard = gateway::desktop_read_recovery_admission("desktop_network_mode_get");
        if (!guard)
            return std::unexpected(guard.error());
        // Moved to the outer variable because `guard` ends with this block, before the request is
        // made.
        admission = std::move(*guard);
        acquire = true;
        relaunch = !recover;
    }
    auto answer = runtime.request(*record, "GET", kNetworkModeRoute, std::nullopt, limits.system_request, acquire);
    return runtime.mark_auto_relaunch(std::move(answer), relaunch);
}

SurfaceAnswer desktop_network_mode_set(std::optional<std::string> const& mode, std::optional<std::string> const& hub,
                                       NetworkSurfaceRuntime const& runtime, NetworkSurfaceLimits const& limits,
                                       common::Clock const& clock)
{
    auto admission = gateway::desktop_runtime_mutation_admission("desktop_network_mode_set");
    if (!admission)
        return std::unexpected(admission.error());
    auto record = record_for_network_surface(limits);
    if (!record)
        return std::unexpected(runtime.record_error(record.error()));
    // Checked after admission and lookup, so a blank change sent while the lookup fails is
    // answered with the lookup error.
    auto body = network_mode_change_body(mode, hub);
    if (!body) {
        auto error = RuntimeSurfaceError::make(Category::InvalidInput, kNetworkChangeMissing, clock);
        error.state = "failed";
        error.next_action = kNetworkChangeNextAction;
        return std::unexpected(std::move(error));
    }
    return runtime.request(*record, "POST", kNetworkModeRoute, body, limits.system_request, true);
}

SurfaceAnswer desktop_upgrade_status(bool recover, NetworkSurfaceRuntime const& runtime,
                                     NetworkSurfaceLimits const& limits)
{
    Admission admission;
    // No permit is asked in this command: `recover` alone decides both the admission and whether
    // the request may start a resting runtime.
    if (recover) {
        auto guard = gateway::desktop_read_recovery_admission("desktop_upgrade_status");
        if (!guard)
            return std::unexpected(guard.error());
        admission = std::move(*guard);
    }
    auto record = record_for_network_surface(limits);
    if (!record)
        return std::unexpected(runtime.record_error(record.error()));
    return runtime.request(*record, "GET", "/api/v1/system/status", std::nullopt, limits.system_request, recover);
}

SurfaceAnswer desktop_upgrade_import(std::string_view path, NetworkSurfaceRuntime const& runtime,
                                     NetworkSurfaceLimits const& limits, common::Clock const& clock)
{
    auto admission = gateway::desktop_runtime_mutation_admission("desktop_upgrade_import");
    if (!admission)
        return std::unexpected(admission.error());
    auto folder = daemon_link::trim_unicode(path);
    // Unlike a blank mode change, a blank path is refused before the registry lookup. Whether the
    // folder exists is not checked here.
    if (folder.empty())
        return std::unexpected(RuntimeSurfaceError::make(Category::InvalidInput, kChooseUpdateFolder, clock));
    auto record = record_for_network_surface(limits);
    if (!record)
        return std::unexpected(runtime.record_error(record.error()));
    Json body = Json::object();
    body["path"] = std::string(folder);
    // Uses its own limit, by default 30 seconds against 3 for the other requests.
    return runtime.request(*record, "POST", "/api/v1/system/upgrade-import", common::dump_json(body),
                           limits.upgrade_import, true);
}

}
