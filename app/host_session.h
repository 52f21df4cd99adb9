#pragma once
// The environment an AI coding program leaves behind when it launches the
// application. The variables are removed before anything else runs, so no
// child of ours (daemons, helpers, terminal sessions) inherits a session
// that is not theirs; which ones were present is reported once at setup.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::app {

inline constexpr std::array<std::string_view, 15> kHostSessionVariables {
    "QUILLMERE_HOST_KIND", "QUILLMERE_SESSION_ID", "CLAUDECODE",        "CLAUDE_CODE_SESSION_ID",
    "CODEBUDDY_HOST",      "CODEX_SESSION_ID",     "CODEX_THREAD_ID",   "CURSOR_AGENT",
    "CURSOR_CONVERSATION_ID", "CURSOR_REQUEST_ID", "VRQ_SESSION_ID",    "VRQ_SHELL",
    "OPENCODE_CLIENT",     "OPENCODE_SESSION_ID",  "WORKBUDDY_CONFIG_DIR",
};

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
