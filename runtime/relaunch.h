#pragma once
// The one automatic relaunch: when a daemon this run started itself keeps
// refusing reads (three not_running first requests within 300 s), one read
// may acquire the runtime after all. Bookkeeping per runtime, process-wide.

#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"
#include "common/clock.h"

#include <expected>
#include <optional>
#include <string>

namespace quillmere::runtime {

// "<orvik id or <missing>>\x1F<data folder>": the name of one runtime.
std::string runtime_ignite_key(daemon_link::RegistryRecord const& record);

void mark_self_spawned(std::string const& key);

// The outcome of a first request: nullopt for success, else the failure's
// category.
void record_request_outcome(daemon_link::RegistryRecord const& record, bool acquire,
                            std::optional<gateway::RuntimeFailureCategory> failure,
                            common::Clock const& clock = common::system_clock());

// True when the relaunch is granted now (the daemon still does not answer).
bool daemon_relaunch_permit(daemon_link::RegistryRecord const& record);

// Marks the result of a read that spent the relaunch.
std::expected<common::Json, gateway::RuntimeSurfaceError> mark_auto_relaunch(
    std::expected<common::Json, gateway::RuntimeSurfaceError> result, bool spent);

// Whether a relaunch is due for the record (for tests and the status view).
bool relaunch_due(daemon_link::RegistryRecord const& record);

}
