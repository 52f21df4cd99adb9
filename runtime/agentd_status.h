#pragma once
// What the page learns about the daemon executable without starting any
// orvik: whether it is there, runs and is new enough (status), and which
// absolute file another AI program should be handed (entry point).

#include "runtime/agentd_runner.h"
#include "common/version.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::runtime::agentd_locator {

using common::Json;

inline constexpr std::string_view DESKTOP_ENTRYPOINT_SCHEMA = "quillmere.desktop-agentd-entrypoint.v1";
inline constexpr std::string_view kDefaultRequiredAgentdVersion = "0.1.35";

struct ProbeOutcome {
    enum class Kind { NotFound, NoVersion, Version };
    Kind kind { Kind::NoVersion };
    std::string version;
};

// Runs `<path> --version` (bounded like every one-shot run) and picks the
// first version-shaped token of its output.
ProbeOutcome probe_version(std::string const& path, AgentdRunLimits const& limits = {});
// The first version-shaped token of a --version output, if any.
std::optional<std::string> version_in_output(std::string_view text);
using common::version_triplet;
std::string required_agentd_version();

// DesktopAgentdStatus: state, path, version, required_version,
// service_state, repair_available.
Json status(AgentdRunLimits const& limits = {});
// schema, agentd {path, source, state}, shell_kind.
Json agentd_entrypoint();

}
