#pragma once
// Removal folders left by an older desktop's detached helpers. Their reader
// is the least one for now: such a folder is never taken for finished, so
// device changes stay held by a lease that names one.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::removal {

std::expected<common::Json, std::string> legacy_uninstall_report(std::filesystem::path const& report_path);

// A legacy folder that proves to be a real removal: its creation time and
// generation; nullopt otherwise.
struct LegacyCandidate {
    std::uint64_t created_at_unix_ms { 0 };
    std::string generation;
};
std::optional<LegacyCandidate> legacy_candidate(std::filesystem::path const& report_path);

// The answer to cancelling a legacy removal.
std::string legacy_cancellation_refusal();

std::expected<common::Json, std::string> acknowledge_legacy_exit(std::string const& report_path,
                                                                 std::string const& expected_generation);

}
