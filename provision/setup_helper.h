#pragma once
// The daemon's setup helper, asked for one orvik folder's provisioning
// verdict (the least the runtime starter needs to explain a daemon that
// stopped before it was ready).

#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::provision {

inline constexpr std::chrono::milliseconds kSetupHelperProbeLimit { 3000 };

// Runs `<agentd> setup-helper {"op":"probe"}` with QUILLMERE_DATA_DIR set to
// the folder, input closed, for at most 3 s; the verdict from the last JSON
// line it printed, or a failure text.
std::expected<gateway::ProvisioningVerdict, std::string> provisioning_verdict_at(
    std::filesystem::path const& agentd, std::filesystem::path const& data_dir,
    std::chrono::milliseconds limit = kSetupHelperProbeLimit);

}
