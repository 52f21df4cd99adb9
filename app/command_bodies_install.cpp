/*
 * Answers four install commands, none of which reads its arguments. The two queries compute and
 * reply on the calling thread, while repair and the move go through desktop_mutation_blocking
 * under the entry's name and label. Verification and repair share daemon_lookup, which adapts the
 * runtime's agentd locator to the callbacks that install_verify takes.
 */
#include "app/command_bodies.h"
#include "gateway/runners.h"
#include "provision/install_location.h"
#include "provision/install_verify.h"
#include "provision/release_settings.h"
#include "runtime/agentd_locator.h"
#include "runtime/agentd_status.h"

#include <array>

// The bodies of install verification, repair and the install location.

namespace quillmere::app {

namespace {

using common::Json;
namespace locator = runtime::agentd_locator;
namespace verify = provision::install_verify;

// The runtime's daemon lookup, in the shape the install checks read.
verify::DaemonLookup const& daemon_lookup()
{
    // Built once, on the first call; C++ makes that initialisation thread-safe. The callbacks
    // capture nothing and ask the locator anew each time, so no result is cached here.
    static verify::DaemonLookup const lookup {
        .locate =
            [] {
                // recorded is filled only when the install source is known and names an agentd
                // binary. Otherwise the path is still returned, with no recorded version or hash
                // beside it.
                auto found = locator::locate_agentd();
                verify::LocatedDaemon out { found.path, found.installed_via_path, std::nullopt };
                if (found.installed_via)
                    if (auto entry = found.installed_via->agentd_binary())
                        out.recorded = verify::RecordedAgentd { entry->version, entry->sha256 };
                return out;
            },
        .probe_version =
            [](std::string const& path) {
                // Each outcome other than Version becomes an empty string, so the reason for a
                // failed probe is lost to the install checks.
                auto probed = locator::probe_version(path);
                return probed.kind == locator::ProbeOutcome::Kind::Version ? probed.version : std::string();
            },
        .status =
            [] {
                // A missing field takes the default given here: without repair_available, repair
                // counts as not available.
                auto status = locator::status();
                return verify::DaemonStatusFacts { status.value("state", ""), status.value("repair_available", false) };
            },
    };
    return lookup;
}

// Synchronous and ungated: answered before the body returns.
void verify_install(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    reply(verify::verify_install(daemon_lookup()).to_json());
}

void repair_agentd(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        []() -> std::expected<Json, std::string> {
            // The closure has no std::unexpected, so whatever repair reports, good or bad, travels
            // inside the JSON on the success side.
            return verify::repair(daemon_lookup(), provision::downloads_page_address()).to_json();
        },
        std::move(reply));
}

void install_location_status(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    reply(provision::install_location::status().to_json());
}

void move_to_applications(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        []() -> std::expected<Json, std::string> {
            return provision::install_location::move_to_applications().to_json();
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 4> kInstallBodies = { {
    { "desktop_install_location_status", install_location_status },
    { "desktop_move_to_applications", move_to_applications },
    { "desktop_repair_agentd", repair_agentd },
    { "desktop_verify_install", verify_install },
} };

}

std::span<BuiltBody const> install_bodies()
{
    return kInstallBodies;
}

}
