#pragma once
// Start at login on this desktop: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop (default ~/.config) that
// starts this executable with --hidden. Enabling writes the entry afresh with
// the current executable; disabling removes it.

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::runtime::login_item {

std::filesystem::path entry_path();
// The entry's text for `executable`.
std::string entry_text(std::filesystem::path const& executable);

// True when the entry exists and is not switched off by the desktop
// ("Hidden=true" or "X-GNOME-Autostart-enabled=false").
std::expected<bool, std::string> is_enabled();
std::expected<void, std::string> enable();
std::expected<void, std::string> disable();

}
