#pragma once
// Start at login on this desktop: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop (default ~/.config) that
// starts this executable with --hidden. Enabling writes the entry afresh with
// the current executable; disabling removes it. Its place is the install
// layout contract's login item row, which the removal reads as well.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::runtime::residency {

// The contract's login item for this account; none when the account has no
// folder to hold it (no home folder and no XDG_CONFIG_HOME).
std::optional<std::filesystem::path> contract_login_item_path();

}

namespace quillmere::runtime::login_item {

// The contract's login item; empty when there is none.
std::filesystem::path entry_path();
// The running executable; none when it cannot be read.
std::optional<std::filesystem::path> running_executable();
// The entry's text for `executable`; none when its path cannot be written
// into an entry that every reader reads back (a line break in it, say).
std::optional<std::string> entry_text(std::filesystem::path const& executable);

// True when the entry exists and is not switched off by the desktop
// ("Hidden=true" or "X-GNOME-Autostart-enabled=false").
std::expected<bool, std::string> is_enabled();
// Writes the entry afresh for `executable`.
std::expected<void, std::string> enable_for(std::filesystem::path const& executable);
std::expected<void, std::string> disable();

}
