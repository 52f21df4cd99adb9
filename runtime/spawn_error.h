#pragma once
// The owner's text for a daemon executable that could not be started.

#include <string>
#include <string_view>

namespace quillmere::runtime {

// Logs "spawn quillmere-agentd ({subcommand}): {error}" under service-spawn
// and answers the owner text; `not_found` when the executable is missing.
std::string spawn_error_user_message(std::string_view subcommand, std::string_view error, bool not_found);

}
