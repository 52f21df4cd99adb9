#pragma once
// The network mode, the local service's status report and the import of an
// offline update are settings of the computer that the daemons keep, not the
// desktop. Four commands forward the owner's request to the one daemon that
// answers system requests and hand its answer back unchanged; this file picks
// that daemon and holds the commands' work.
//
// The runtime area builds on this one, so what the commands need of it
// (requests that may start a resting daemon, the one automatic relaunch, the
// owner texts of a failed registry lookup) comes in as `NetworkSurfaceRuntime`.

#include "common/clock.h"
#include "daemon_link/network_surface.h"
#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::provision {

using common::Json;
using daemon_link::RegistryRecord;
using gateway::RuntimeSurfaceError;

using SurfaceAnswer = std::expected<Json, RuntimeSurfaceError>;

inline constexpr char const* kNetworkChangeMissing
    = "Tell me what to change: a mode (\"lan\" or \"internet\") or a hub address.";
inline constexpr char const* kNetworkChangeNextAction = "Review the details you entered, then try again.";
inline constexpr char const* kChooseUpdateFolder = "Choose the update folder to import.";

// How long the preferred orvik's daemon has to name the home holder: 750 ms
// unless a test set another.
std::chrono::milliseconds holder_probe_limit();

namespace testing {
// For tests through the command handler whose holder must answer: as long
// as a busy machine needs, since a holder read that runs out rightly leaves
// the preferred orvik in charge.
void set_holder_probe_limit(std::chrono::milliseconds limit);
}

// The time limits; tests shorten them, the application never does.
struct NetworkSurfaceLimits {
    std::chrono::milliseconds holder_probe { holder_probe_limit() };
    std::chrono::milliseconds system_request { 3000 };
    std::chrono::milliseconds upgrade_import { 30'000 };
};

// `daemon_link::record_for_network_surface` with these limits.
std::expected<RegistryRecord, std::string> record_for_network_surface(NetworkSurfaceLimits const& limits = {});

struct NetworkSurfaceRuntime {
    // One daemon request that, when `acquire` is set, may start a resting
    // runtime; the answer carries its runtime_acquisition block.
    std::function<SurfaceAnswer(RegistryRecord const& record, std::string_view method, std::string_view path,
                                std::optional<std::string> const& body, std::chrono::milliseconds limit, bool acquire)>
        request;
    // Whether this read may spend the one automatic relaunch of the orvik.
    std::function<bool(RegistryRecord const& record)> relaunch_permit;
    // Marks an answer or an error as the one that spent it.
    std::function<SurfaceAnswer(SurfaceAnswer answer, bool spent)> mark_auto_relaunch;
    // A failed registry lookup in the owner's words.
    std::function<RuntimeSurfaceError(std::string_view text)> record_error;
};

// The change body: `mode` then `hub`, each trimmed and only when something
// is left; nullopt when neither is. The values are the daemon's to judge.
std::optional<std::string> network_mode_change_body(std::optional<std::string> const& mode,
                                                    std::optional<std::string> const& hub);

SurfaceAnswer desktop_network_mode_get(bool recover, NetworkSurfaceRuntime const& runtime,
                                       NetworkSurfaceLimits const& limits = {});
SurfaceAnswer desktop_network_mode_set(std::optional<std::string> const& mode, std::optional<std::string> const& hub,
                                       NetworkSurfaceRuntime const& runtime, NetworkSurfaceLimits const& limits = {},
                                       common::Clock const& clock = common::system_clock());
SurfaceAnswer desktop_upgrade_status(bool recover, NetworkSurfaceRuntime const& runtime,
                                     NetworkSurfaceLimits const& limits = {});
SurfaceAnswer desktop_upgrade_import(std::string_view path, NetworkSurfaceRuntime const& runtime,
                                     NetworkSurfaceLimits const& limits = {},
                                     common::Clock const& clock = common::system_clock());

}
