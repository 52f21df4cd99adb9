#pragma once
// The program's own command names (all `desktop_<words>`), sorted: the shell
// commands of the page's command registry, generated when building, so the
// permission set grants exactly the commands the handler has.

#include "command_tables.h"

namespace quillmere::context {

inline constexpr auto const& kOwnCommands = generated::kShellCommands;

}
