#pragma once
// The variables an AI coding program leaves behind when it starts one of our
// processes: they mark a session that belongs to that program. Start-up
// removes them from the application; a terminal the application opens for
// an AI program never inherits them either. One table for both.

#include <array>
#include <string_view>

namespace quillmere::common {

inline constexpr std::array<std::string_view, 15> kHostSessionVariables {
    "QUILLMERE_HOST_KIND", "QUILLMERE_SESSION_ID", "CLAUDECODE",        "CLAUDE_CODE_SESSION_ID",
    "CODEBUDDY_HOST",      "CODEX_SESSION_ID",     "CODEX_THREAD_ID",   "CURSOR_AGENT",
    "CURSOR_CONVERSATION_ID", "CURSOR_REQUEST_ID", "VRQ_SESSION_ID",    "VRQ_SHELL",
    "OPENCODE_CLIENT",     "OPENCODE_SESSION_ID",  "WORKBUDDY_CONFIG_DIR",
};

}
