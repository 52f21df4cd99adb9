#include "features/devices/operation_quota.h"
#include "daemon_link/transport.h"

namespace quillmere::features::devices {

std::string operation_quota_path_by(std::string_view key, std::string_view value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = "/api/v1/official-account/operation?";
    path.append(key).append("=");
    for (unsigned char byte : value) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            path.push_back(static_cast<char>(byte));
        } else {
            path.push_back('%');
            path.push_back(kHex[byte >> 4]);
            path.push_back(kHex[byte & 0x0F]);
        }
    }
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
