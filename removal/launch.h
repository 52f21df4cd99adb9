#pragma once
// Carrying out a confirmed removal: the trusted worker is checked and asked
// for its plan, the desktop mutation lease is taken so no other device
// change can start, the removal bundle is prepared with two private copies
// of the worker, one copy is started, and once it has taken over the page
// gets the removal's identity to follow it by.

#include "runtime/agentd_locator.h"
#include "common/json.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::removal {

// Told each step the launch has passed, by name: "lease written", "bundle
// prepared", "worker copied", "bundle created", then the worker start's own
// ("worker spawned", "spawn recorded"). Tests end the launching process at
// one of them to leave exactly what a kill there leaves.
using LaunchStepReached = std::function<void(std::string_view step)>;

// `mode` is "remove" or "erase" and `plan_digest` 64 lower-case hexadecimal
// digits, both already checked.
std::expected<common::Json, std::string>
launch_controlled_uninstall(runtime::agentd_locator::LocatedAgentd const& located, std::string const& mode,
                            std::string const& plan_digest, LaunchStepReached const& reached = {});

}
