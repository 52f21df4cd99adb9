#pragma once
// Runtime acquisition: how a command gets its orvik's daemon. Send the
// request; when nothing serves and the caller allows it, start the daemon and
// send once more; tell the page in a runtime_acquisition block whether the
// runtime was available or had to be recovered. Also the owner's Start.

#include "runtime/runtime_start.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::runtime {

struct RuntimeAcquisitionMeta {
    std::string state; // "available" or "recovered"
    std::uint64_t checked_at_ms { 0 };
    std::uint8_t request_attempts { 1 };
    bool spawn_attempted { false };
    common::Json to_json() const;
};

// The block set on an object answer (its key keeps its place, else goes
// last); any other answer is wrapped as {"data": answer, "runtime_acquisition": block}.
common::Json with_runtime_acquisition_meta(common::Json answer, std::string_view state, std::uint8_t attempts,
                                           bool spawn_attempted, common::Clock const& clock = common::system_clock());

std::expected<common::Json, RuntimeSurfaceError> request_with_runtime_acquisition(
    daemon_link::RegistryRecord const& record, std::string_view method, std::string_view path,
    std::optional<std::string> const& body, std::chrono::milliseconds limit, bool acquire,
    common::Clock const& clock = common::system_clock());

std::expected<RuntimeReady, RuntimeSurfaceError> acquire_workspace_readiness(
    daemon_link::RegistryRecord const& record, std::chrono::steady_clock::time_point since,
    common::Clock const& clock = common::system_clock());

// The blocking body of desktop_orvik_service_start.
std::expected<common::Json, RuntimeSurfaceError> orvik_service_start(std::string const& orvik_id,
                                                                     common::Clock const& clock = common::system_clock());

}
