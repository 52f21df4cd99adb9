#pragma once
// The blocking work of the daemon executable's status, entry point and the
// old local service commands. The command handler decodes the arguments and
// runs these on the blocking pool (retire under the mutation admission).

#include "common/json.h"

#include <expected>
#include <string>

namespace quillmere::runtime {

using common::Json;

// desktop_agentd_status
Json desktop_agentd_status();
// desktop_agentd_entrypoint
Json desktop_agentd_entrypoint();
// desktop_legacy_runtime_inspect
std::expected<Json, std::string> desktop_legacy_runtime_inspect();
// desktop_legacy_runtime_retire: the folder unchanged, the acknowledgement
// trimmed here.
std::expected<Json, std::string> desktop_legacy_runtime_retire(std::string const& archive_dir,
                                                               std::string const& acknowledge);

}
