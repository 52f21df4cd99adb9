#pragma once
// The command permission set: which calls of the page may run. Fixed when the
// program is built. Only the window labelled "main", showing our own page, is
// granted anything: the 229 own commands and 19 operations of the shell's
// facilities (file dialog, event listening, notifications). Everything else,
// the window operations among it, is refused before anything runs.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::context {

// The one window that is granted commands.
inline constexpr std::string_view kMainWindowLabel = "main";

// Allowed, or refused with "Command {key} not allowed by ACL". `key` is the
// bare name of an own command or "plugin:<facility>|<operation>";
// `origin_is_local` says the calling page is served from our embedded assets.
// Any thread.
std::expected<void, std::string> check_permission(std::string_view key, std::string_view window_label,
                                                  bool origin_is_local);

// The facility operations granted to window "main" (19, sorted).
std::span<std::string_view const> granted_facility_operations();

// Every granted key (own commands and facility operations, 248, sorted).
std::span<std::string_view const> granted_keys();

}
