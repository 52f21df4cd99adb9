#pragma once
// Following a removal once it runs: the owner's cancel, the removal found
// again when the page starts, and the acknowledgement after which the
// application may close.

#include "gateway/removal_services.h"
#include "common/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::removal {

std::expected<common::Json, std::string> cancel_uninstall_generation(std::string const& report_path,
                                                                     std::string const& expected_generation,
                                                                     std::string const& expected_owner_token,
                                                                     std::string const& expected_plan_digest);

struct ValidatedCandidate {
    std::uint64_t created_at_unix_ms { 0 };
    std::filesystem::path result;
    std::string generation;
};

// The newest of the candidates that prove to be real removals: by creation
// time, then by path, then by generation.
std::optional<ValidatedCandidate>
newest_uninstall_report_candidate(std::vector<gateway::RemovalFolderCandidate> candidates);

std::expected<common::Json, std::string> pending_uninstall_report_at_root(std::filesystem::path const& root);

std::expected<common::Json, std::string> acknowledge_uninstall_exit(std::string const& report_path,
                                                                    std::string const& expected_generation);

}
