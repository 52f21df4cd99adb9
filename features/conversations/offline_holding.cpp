#include "features/conversations/offline_holding.h"
#include "daemon_link/registry.h"
#include "daemon_link/tool_call.h"

#include <chrono>

namespace quillmere::features::conversations {

std::expected<common::Json, std::string> offline_holding_status_blocking(std::string const& orvik_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    return daemon_link::daemon_tool_call(*record, "offline_storage", common::Json::object(), std::chrono::seconds(2));
}

}
