#pragma once
// Opening an AI program in a new terminal window when the orvik's daemon
// hands the launch back to the desktop. The program, its folder and its
// arguments are staged one value per file in a private temporary folder
// beside a fixed launcher script; the terminal runs the script, which reads
// the values back inside double-quoted expansions, removes the folder and
// replaces itself with the program. No value is ever part of a command line
// a shell parses, and the terminal inherits neither the application's own
// variables nor an AI host's session markers.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere::features::sessions {

inline constexpr std::size_t kMaxTerminalArgs = 64;

struct TerminalLaunch {
    std::string program; // absolute
    std::string directory; // absolute
    std::vector<std::string> args;
};

// The terminal opener and how long to wait for it. A terminal may not
// return until its window closes, so one still running after `wait` counts
// as opened and is reaped later.
struct TerminalOpener {
    std::string program; // a bare name is looked up on PATH
    std::chrono::milliseconds wait { std::chrono::seconds(5) };
};

// The answer's `terminal` block when it is readable, else nothing.
std::optional<TerminalLaunch> read_terminal(common::Json const& terminal);

// The launch answer unchanged unless its `outcome` is exactly
// "open_in_terminal"; then with `desktop_terminal` set to "opened",
// "not_supported", "no_terminal", "failed" or "unreadable". Never fails.
common::Json complete_launch_answer(common::Json answer, TerminalOpener const& opener);

// The variables of `environ` (NAME=value entries) a terminal may have: all
// but the application's own (QUILLMERE_*), the web view's (WEBKIT_*) and
// the AI-host session markers, names compared without regard to case.
std::vector<std::pair<std::string, std::string>> terminal_env(char const* const* environ);

// The fixed launcher script written as open.command.
std::string_view launcher_script();

namespace runner {

// A new file (an existing name is an error) with exactly `mode`, all bytes
// written and flushed to the disk.
std::expected<void, std::error_code> write_new(std::filesystem::path const& path, std::string_view bytes, mode_t mode);

// A staged folder is removed when dropped, unless kept.
struct Staged {
    std::filesystem::path folder;
    std::filesystem::path script;
    bool kept { false };
    Staged(std::filesystem::path folder_path, std::filesystem::path script_path);
    ~Staged();
    Staged(Staged const&) = delete;
    Staged& operator=(Staged const&) = delete;
};

}

}
