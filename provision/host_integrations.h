#pragma once
// The AI programs (hosts) the daemon integrates with: the listing through the
// setup helper's probes, the set-up of one program, and the checks that keep
// a confused answer from reaching the owner as a wrong list.

#include "common/json.h"
#include "provision/helper_outcome.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::provision {

inline constexpr char const* kHostListIncoherent
    = "Quillmere couldn't make sense of what the local service said about your AI programs. Try again in a moment.";
inline constexpr char const* kChooseAppFirst = "Choose an app before setting up its installation.";
inline constexpr char const* kNotInstalledYet = "Quillmere is not installed on this device yet";

// Writes "[provision] <detail>" to standard error; answers the owner text.
std::string host_list_incoherent(std::string const& detail);

// The rows of one program are one program's distinct installations.
bool coherent_host_installations(std::vector<HostIntegrationRow> const& rows, std::string const& id);

// Merges a fresh set-up result into the listed rows.
std::vector<HostIntegrationRow> carry_setup_verdict(std::vector<HostIntegrationRow> rows,
                                                    HostIntegrationRow const& verdict);

// The whole listing (and set-up, when `set_up` is not blank) against one
// daemon executable.
std::expected<std::vector<HostIntegrationRow>, std::string> host_integration_rows_for_target(
    std::filesystem::path const& agentd, std::optional<std::string> const& set_up,
    std::optional<VrqTarget> const& target);

// Under the provisioning lock, against the managed daemon copy.
std::expected<std::vector<HostIntegrationRow>, std::string> host_integration_rows(
    std::optional<std::string> const& set_up, std::optional<VrqTarget> const& target);

Json to_json(std::vector<HostIntegrationRow> const& rows);

}
