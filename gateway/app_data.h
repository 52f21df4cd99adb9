#pragma once
// The application data folder: where the desktop keeps its own files
// (diagnostics.log, residency-state.json, desktop-instance.lock, ...).

#include <filesystem>

namespace quillmere::gateway {

// $XDG_DATA_HOME/<bundle id>, else $HOME/.local/share/<bundle id>; with HOME
// unset, ./.local/share/<bundle id>. Not created here.
std::filesystem::path fallback_app_data_dir();

// Remembers the folder the shell resolved for the application, once; a
// second value is ignored.
void remember_app_data_dir(std::filesystem::path const& folder);

// The remembered folder when there is one, else the fallback; resolved
// afresh at every call.
std::filesystem::path app_data_dir();

}
