#pragma once
// One tool call to an orvik's daemon, addressed by its roster row, that may
// first start the resting runtime (an owner's gesture) or never does (a turn
// whose daemon must be the one that is already serving).

#include "daemon_link/projection_records.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <string_view>

namespace quillmere::runtime {

// The payload (with the answer's runtime_acquisition block attached when it
// is an object), or the request's error unchanged, or the typed reading of a
// payload the daemon refused or that cannot be read.
std::expected<common::Json, gateway::RuntimeSurfaceError> daemon_tool_call_by_endpoint_with_runtime_acquisition(
    daemon_link::ProjectionBot const& row, std::string_view tool, common::Json const& arguments,
    std::chrono::milliseconds limit);
std::expected<common::Json, gateway::RuntimeSurfaceError> daemon_tool_call_by_endpoint_without_runtime_acquisition(
    daemon_link::ProjectionBot const& row, std::string_view tool, common::Json const& arguments,
    std::chrono::milliseconds limit);

}
