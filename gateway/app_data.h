#pragma once
// The application data folder: where the desktop keeps its own files
// (diagnostics.log, residency-state.json, desktop-instance.lock, ...).

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::gateway {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (with
// HOME unset, ./.local/share): the folder of per-user data that launchers,
// icon themes and we ourselves read.
std::filesystem::path data_home();

// $XDG_DATA_HOME/<bundle id>, else $HOME/.local/share/<bundle id>; with HOME
// unset, ./.local/share/<bundle id>. Not created here.
std::filesystem::path fallback_app_data_dir();

// Creates the application data folder (0700 whatever the umask) and checks
// that it may be used: a folder of this account, not a symbolic link. The
// failure names the folder and what is wrong with it, in words fit for
// standard error (the diagnostics log lives in that folder).
std::expected<std::filesystem::path, std::string> prepare_app_data_dir();

// Whether something stands at the application data folder that must not be
// taken for ours: a symbolic link, or a folder of another account. A folder
// that cannot be made at all (a read-only home) is no such thing.
bool app_data_dir_is_foreign();

// Remembers the folder the shell resolved for the application, once; a
// second value is ignored.
void remember_app_data_dir(std::filesystem::path const& folder);

// The remembered folder when there is one, else the fallback; resolved
// afresh at every call.
std::filesystem::path app_data_dir();

}
