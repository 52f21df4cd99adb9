/*
 * Builds the quota path for one operation and reads it from a given daemon, passing status and
 * body on unparsed, so a 404 is an answer too.
 */
#include "features/devices/operation_quota.h"
#include "common/query.h"
#include "daemon_link/transport.h"

namespace quillmere::features::devices {

std::string operation_quota_path_by(std::string_view key, std::string_view value)
{
    std::string path = "/api/v1/official-account/operation?";
    // Encoding the value keeps an "&" or "=" inside it from starting another parameter.
    path.append(key).append("=").append(common::percent_encode(value));
    return path;
}

std::optional<OperationQuotaAnswer> read_operation_quota_at(daemon_link::RegistryRecord const& record,
                                                            std::string const& path, std::chrono::milliseconds limit)
{
    auto answer = daemon_link::request_text_with_status(record, "GET", path, std::nullopt, limit);
    if (!answer)
        return std::nullopt;
    return OperationQuotaAnswer { answer->first, std::move(answer->second) };
}

}
