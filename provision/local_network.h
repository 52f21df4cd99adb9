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
#include <vector>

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
// The daemon paths the firewall step would let through: the product's own
// daemon paths for the daemon program, none without one. No firewall here
// needs them; the step's answer depends only on whether there is any.
std::vector<std::filesystem::path> firewall_daemon_paths(std::filesystem::path const& agentd);
std::string ensure_firewall_rule(ProvisionReport const& report, std::filesystem::path const& agentd);
std::string firewall_state_readonly();

}
