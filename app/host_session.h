#pragma once
// The environment an AI coding program leaves behind when it launches the
// application. The variables are removed before anything else runs, so no
// child of ours (daemons, helpers, terminal sessions) inherits a session
// that is not theirs; which ones were present is reported once at setup.

#include "common/host_session_markers.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::app {

using common::kHostSessionVariables;

// Removes every variable of the table from the process environment and
// answers the names that were set (an empty value counts), in table order.
std::vector<std::string> scrub_inherited_host_session_env();

// Write-once: the first list is kept, later ones are ignored.
void remember_inherited_host_session_vars(std::vector<std::string> names);

// The startup trace text for these names, or "" when there are none:
// "launched with AI session markers; cleared 2 (CLAUDECODE, CODEX_THREAD_ID)".
std::string host_session_report(std::vector<std::string> const& names);

// Traces the remembered names under "startup"; nothing when none were set.
void report_inherited_host_session_env();

}
