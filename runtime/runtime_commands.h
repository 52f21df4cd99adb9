#pragma once
// Command bodies of the daemon executable's status, entry point and the old
// local service. Plain blocking functions: the command handler registers
// them and runs them on the blocking pool (retire under the mutation
// admission).

#include "common/json.h"

#include <expected>

namespace quillmere::runtime {

using common::Json;

// desktop_agentd_status (no arguments)
std::expected<Json, Json> desktop_agentd_status(Json const& args);
// desktop_agentd_entrypoint (no arguments)
std::expected<Json, Json> desktop_agentd_entrypoint(Json const& args);
// desktop_legacy_runtime_inspect (no arguments)
std::expected<Json, Json> desktop_legacy_runtime_inspect(Json const& args);
// desktop_legacy_runtime_retire {archiveDir: string, acknowledge: string}
std::expected<Json, Json> desktop_legacy_runtime_retire(Json const& args);

}
