#pragma once
// The one read of a send's quota view: the daemon route for one message or
// file-send operation, and a plain GET of it on the orvik's own daemon. The
// answer is handed to the caller as it came; the callers shape it.

#include "daemon_link/registry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::devices {

inline constexpr std::chrono::milliseconds kOperationQuotaReadLimit { 5000 };

// "/api/v1/official-account/operation?" + key + "=" + the value with every
// byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as %XX (upper-case
// hexadecimal). The key is one of the route's fixed words and is not
// encoded; the value may come from anywhere.
std::string operation_quota_path_by(std::string_view key, std::string_view value);

struct OperationQuotaAnswer {
    std::uint16_t status { 0 };
    std::string body;
};

// The status and body of a GET of `path`, or nothing when the daemon could
// not be reached, did not answer in time or answered something that is not
// an HTTP answer. Never starts a resting daemon.
std::optional<OperationQuotaAnswer> read_operation_quota_at(daemon_link::RegistryRecord const& record,
                                                            std::string const& path,
                                                            std::chrono::milliseconds limit = kOperationQuotaReadLimit);

}
