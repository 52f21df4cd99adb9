#include "runtime/runtime_commands.h"
#include "runtime/agentd_status.h"
#include "runtime/legacy_runtime.h"
#include "common/text.h"

namespace quillmere::runtime {

namespace {

std::expected<Json, Json> as_answer(std::expected<Json, std::string> result)
{
    if (!result)
        return std::unexpected(Json(result.error()));
    return *result;
}

}

std::expected<Json, Json> desktop_agentd_status(Json const&) { return agentd_locator::status(); }

std::expected<Json, Json> desktop_agentd_entrypoint(Json const&) { return agentd_locator::agentd_entrypoint(); }

std::expected<Json, Json> desktop_legacy_runtime_inspect(Json const&)
{
    return as_answer(agentd_locator::legacy_runtime_inspect());
}

std::expected<Json, Json> desktop_legacy_runtime_retire(Json const& args)
{
    auto archive_dir = common::string_at(args, "archiveDir");
    auto acknowledge = common::string_at(args, "acknowledge");
    if (!archive_dir)
        return std::unexpected(Json("invalid args `archiveDir` for command `desktop_legacy_runtime_retire`: expected a string"));
    if (!acknowledge)
        return std::unexpected(Json("invalid args `acknowledge` for command `desktop_legacy_runtime_retire`: expected a string"));
    return as_answer(agentd_locator::legacy_runtime_retire(*archive_dir, std::string(common::trim(*acknowledge))));
}

}
