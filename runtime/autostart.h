#pragma once
// Start at login as the page sees it: whether the login item is on, whether
// this copy may have one, and the owner's switch.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::runtime::autostart {

// Start at login is offered only to a copy installed in the Applications
// folder (`word` is the install location's state).
bool may_have_login_item(std::string_view word);
std::string autostart_unavailable_message(std::string_view install_status);
// {"enabled", "supported", "message"}; never fails. A copy whose executable
// path cannot be written into an autostart entry is not offered start at
// login either, and never reads as enabled.
common::Json autostart_status();
// The same for a copy whose install location state is `word` and whose
// executable is `executable` (none: it cannot be read).
common::Json autostart_status_of(std::string_view word, std::optional<std::filesystem::path> const& executable);
// Switches the login item; a failure is logged and answered in owner words.
std::expected<void, std::string> set_autostart_raw(bool enabled);
// The blocking work of desktop_autostart_set (admission held by the caller).
std::expected<common::Json, std::string> set_autostart(bool enabled);
std::expected<common::Json, std::string> set_autostart_of(bool enabled, std::string_view word,
                                                          std::optional<std::filesystem::path> const& executable);

// False for a developer build: an executable inside a CMake build tree (a
// folder above it holds CMakeCache.txt).
bool executable_looks_packaged(std::filesystem::path const& executable);
bool packaged_build();

}
