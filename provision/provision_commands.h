#pragma once
// Bodies of the provisioning commands, as blocking work for the command
// runners, and the start-up provisioning pass's thread body.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quillmere::provision {

using common::Json;

// desktop_provision_agentd {hostIntegration?, forceHostIntegration?}: one
// pass; asks for a resident refresh unless nothing was bundled.
std::expected<Json, std::string> desktop_provision_agentd_work(Json const& args);
// desktop_local_network_status: the fixed status object. `agentd` is what
// the daemon lookup answered; the caller makes that lookup first, as the
// retry does, since it may put a missing managed daemon back.
std::expected<Json, std::string> desktop_local_network_status_work(std::filesystem::path const& agentd);
// desktop_local_network_retry: `agentd` is what the daemon lookup would run.
std::expected<Json, std::string> desktop_local_network_retry_work(std::filesystem::path const& agentd);

// The start-up thread: admission, one pass, refresh request, its line on
// standard error, release, `settle()`, then the local network step with the
// daemon path `agentd()` answers. Settles also when the admission is refused.
void run_startup_provision_pass(std::function<void()> const& settle, std::function<std::filesystem::path()> const& agentd);

}
