#pragma once
// Local network access: whether nearby devices may reach this computer's
// daemon directly. No firewall on this platform needs telling, so the
// status is fixed, the retry only checks that a daemon is installed, and the
// provisioning report says "not_applicable".

#include "common/json.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::provision {

struct ProvisionReport;

struct LocalNetworkAccessStatus {
    std::string decision; // FirewallDecision word
    std::string permission; // LocalNetworkPermission word
    bool busy { false };
};
common::Json to_json(LocalNetworkAccessStatus const& status);

// Odd, or moving while read: a pass runs. Nothing on this platform moves it.
std::atomic<std::uint64_t>& pass_generation();

// `agentd` is what the daemon lookup would run; it counts only when it is an
// absolute path to an existing regular file.
std::optional<std::filesystem::path> daemon_program_for_firewall(std::filesystem::path const& agentd);
LocalNetworkAccessStatus local_network_access_status();
std::expected<LocalNetworkAccessStatus, std::string> retry_local_network_access(std::filesystem::path const& agentd);
std::string ensure_firewall_rule(ProvisionReport const& report, std::filesystem::path const& agentd);
std::string firewall_state_readonly();

}
