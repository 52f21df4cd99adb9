#pragma once
// The body of desktop_uninstall: in a dry run the installed daemon's removal
// plan with the removal dialog texts and a readiness verdict on the removal
// worker; confirmed, the hand-over to the launch of a controlled removal.

#include "runtime/agentd_locator.h"
#include "common/json.h"

#include <cstdint>

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::removal {

// The owner's typed confirmation of a confirmed request, white space around
// it ignored: "erase" in any case for mode "erase", else exactly "REMOVE".
bool desktop_uninstall_confirmation_matches(std::string_view mode, std::string_view confirmation);

std::expected<common::Json, std::string> uninstall(std::string const& mode, bool dry_run,
                                                   std::string const& plan_digest);

// The dry run waits this long for the daemon's plan; past it, and when the
// application ends first, the daemon's run is killed.
inline constexpr std::uint64_t kDryRunLimitSeconds = 60;

// The dry run's plan from the located daemon, within the given limit.
std::expected<common::Json, std::string> removal_plan(runtime::agentd_locator::LocatedAgentd const& located,
                                                      std::string const& mode, std::uint64_t limit_seconds);

}
