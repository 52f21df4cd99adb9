#pragma once
// The old local service an earlier setup may have left behind: the daemon
// finds and archives it (its legacy-runtime subcommand); the desktop asks,
// checks every answer completely, and hands the page only state words,
// counts, a yes/no and the inventory fingerprint - never a path, digest,
// label or blocker text.

#include "runtime/agentd_runner.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::runtime::agentd_locator {

using common::Json;

// nothing, or "Quillmere couldn't read the old local service check."
std::expected<void, std::string> validate_legacy_artifact(Json const& value);
std::expected<void, std::string> validate_retained_entries(Json const& entries);

// The daemon's inventory document as the page's inventory.
std::expected<Json, std::string> project_legacy_inventory(Json const& document);
// The daemon's archive receipt as the page's receipt.
std::expected<Json, std::string> project_legacy_receipt(Json const& document);

std::expected<Json, std::string> legacy_runtime_inspect(AgentdRunLimits const& limits = {});
std::expected<Json, std::string> legacy_runtime_retire(std::filesystem::path const& archive_dir,
                                                       std::string const& acknowledge,
                                                       AgentdRunLimits const& limits = {});

}
