#include "runtime/runtime_commands.h"
#include "runtime/agentd_status.h"
#include "runtime/legacy_runtime.h"
#include "common/text.h"

namespace quillmere::runtime {

Json desktop_agentd_status() { return agentd_locator::status(); }

Json desktop_agentd_entrypoint() { return agentd_locator::agentd_entrypoint(); }

std::expected<Json, std::string> desktop_legacy_runtime_inspect() { return agentd_locator::legacy_runtime_inspect(); }

std::expected<Json, std::string> desktop_legacy_runtime_retire(std::string const& archive_dir,
                                                               std::string const& acknowledge)
{
    return agentd_locator::legacy_runtime_retire(archive_dir, std::string(common::trim(acknowledge)));
}

}
