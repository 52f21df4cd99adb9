#pragma once
// The daemon's setup helper as the desktop drives it: the requests, the
// bounded probe, the reading of its answer line, and the rows in which it
// reports the AI programs (hosts) of this computer.

#include "common/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::provision {

using common::Json;

struct VrqTarget {
    std::string home, profile;
};
struct VrqOtherProfile {
    std::string profile, change;
};
struct VrqInstallState {
    std::string state;
    std::optional<std::uint64_t> generation;
    std::vector<VrqOtherProfile> other_profiles;
};

struct HostIntegrationRow {
    std::string host, host_name, target_id;
    std::optional<VrqTarget> vrq_target;
    std::string profile_reload;
    std::optional<VrqInstallState> vrq_install_state;
    std::optional<std::vector<Json>> runtime_observations;
    std::string stage;
    bool detected { false };
    std::string teaching, live_attachment, reason_code, next_action_kind, next_action, blocked_detail;
    Json capability;
    std::optional<std::string> stop_hook, stop_hook_host, hook_trust, tool_trust, setup_message;
    std::optional<Json> session_adapter;
    bool vrq_target_unreadable { false }; // never written
};

std::expected<VrqTarget, std::string> vrq_target_from_json(Json const& value);
std::expected<VrqInstallState, std::string> vrq_install_state_from_json(Json const& value);
std::vector<VrqOtherProfile> lenient_other_profiles(Json const& value);
HostIntegrationRow host_integration_row_from_json(Json const& value);
Json to_json(HostIntegrationRow const& row);
Json to_json(VrqTarget const& target);

struct ProvisioningView {
    std::string state, reason_code, message, next_action;
};
Json to_json(ProvisioningView const& view);

struct HelperOutcome {
    std::string status, setup_state, message;
    std::vector<std::string> running_versions;
    std::vector<std::string> search_path_versions;
    ProvisioningView provisioning;
    std::string host_integration_state { "unknown" };
    bool router_config_changed { false };
    std::string current_session_attachment { "unknown" };
    std::string teaching { "unknown" };
    std::string host;
    std::vector<HostIntegrationRow> host_integrations;
    std::vector<Json> host_capabilities;
    std::optional<std::vector<std::string>> supported_host_integrations;
    bool supports_batch_probe { false }, supports_vrq_targets { false }, supports_vrq_unified_install { false };
};

inline constexpr char const* kProbeRequest = R"({"op":"probe"})";
std::string install_request(std::optional<std::string> const& host_integration, bool force);

// Reads a finished helper's output: the answer is its last line starting
// with "{"; progress lines may come before it.
std::expected<HelperOutcome, std::string> helper_outcome_from_output(std::string const& out, std::string const& err);

// A helper run that does the work (an install, a host set-up) waits for the
// helper to end, however long a slow download takes; the bound only keeps a
// hung helper from holding the provisioning lock for good.
inline constexpr std::chrono::milliseconds kSetupHelperRunLimit = std::chrono::hours(24);

// Runs `<agentd> setup-helper <request>`; bounded by `limit` (the helper
// holds the provisioning lock's holder, so it may not run for ever).
std::expected<HelperOutcome, std::string> run_setup_helper(std::filesystem::path const& agentd,
                                                           std::string const& request,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(30));
std::expected<HelperOutcome, std::string> setup_install(std::filesystem::path const& agentd,
                                                        std::optional<std::string> const& host_integration, bool force);

// The probe bounded to 3 s, optionally for one orvik data folder.
std::expected<HelperOutcome, std::string> run_setup_helper_bounded(std::filesystem::path const& agentd,
                                                                   std::optional<std::filesystem::path> const& data_dir,
                                                                   std::chrono::milliseconds limit = std::chrono::seconds(3));
// One orvik folder's provisioning block, as the runtime starter asks for it
// when a daemon it started stopped before it was ready.
std::expected<ProvisioningView, std::string> provisioning_verdict_at(std::filesystem::path const& agentd,
                                                                     std::filesystem::path const& data_dir,
                                                                     std::chrono::milliseconds limit = std::chrono::seconds(3));

// Up to 20 probes, `pause` between them; the first "runtime_ready" answer,
// else the last answer, else nothing.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
std::optional<HelperOutcome> wait_runtime_ready(std::filesystem::path const& agentd, Sleeper const& sleep);

}
