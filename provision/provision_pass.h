#pragma once
// The provisioning pass: keeps the managed daemon copy in the user's local
// bin folder in step with the copy shipped beside the application, puts the
// terminal commands in place and asks the daemon's setup helper to install
// until the runtime is ready. Every problem is in the report, never thrown.

#include "provision/helper_outcome.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::provision {

struct ProvisionReport {
    std::string status; // "no_sidecar", "failed", "ready", "provisioned"
    std::string action; // "install", "upgrade", "keep", "diverged", "none"
    std::string bundled_version;
    std::string installed_version;
    std::string service_state;
    ProvisioningView provisioning;
    std::string host_integration_state { "unknown" };
    bool host_integration_router_config_changed { false };
    std::string host_integration_current_session_attachment { "unknown" };
    std::string host_integration_teaching { "unknown" };
    std::optional<std::vector<std::string>> supported_host_integrations;
    bool installed_build_diverges { false };
    bool install_removed_at_restart { false };
    std::string firewall_state;
    std::string detail;

    static ProvisionReport fail(std::string action, std::string detail);
};
Json to_json(ProvisionReport const& report);

// Serialises every pass and every other change of the managed copy.
std::mutex& provision_lock();
// Asks the resident orvik refresh for a pass.
std::atomic<bool>& orvik_refresh_requested();

// The managed copy: $HOME (else $USERPROFILE, else ".")/.local/bin/quillmere-agentd.
std::filesystem::path managed_agentd_path();
// The copy beside the running executable, when it is a regular file.
std::optional<std::filesystem::path> bundled_sidecar_path();

// Copy steps, shared with the restore.
std::expected<void, std::string> stage_binary(std::filesystem::path const& source, std::filesystem::path const& staging);
std::expected<void, std::string> place_binary(std::filesystem::path const& staging, std::filesystem::path const& destination);
std::expected<void, std::string> verify_copied_binary_matches_sidecar(std::filesystem::path const& reference,
                                                                      std::filesystem::path const& copy);

// Removes the staging copies of the daemon and of the terminal commands in
// `folder` (".quillmere-agentd.staging-<pid>...", ".quillmere-cli.staging-
// <pid>...") whose process is no live process of ours, whatever pid they
// name: a copy cut short by a crash would otherwise stay for good. Answers
// the names removed.
std::vector<std::string> remove_stale_staging_copies(std::filesystem::path const& folder);

struct PassSetup {
    std::filesystem::path managed;
    std::optional<std::filesystem::path> bundled;
    Sleeper sleep; // between readiness probes
};
PassSetup default_pass_setup();

ProvisionReport provision_pass(std::optional<std::string> const& host_integration, bool force_host_integration);
ProvisionReport provision_pass_with(PassSetup const& setup, std::optional<std::string> const& host_integration,
                                    bool force_host_integration);

// "[provision] startup pass: status=... action=... bundled=... installed=... service=..."
std::string startup_pass_line(ProvisionReport const& report);

}
