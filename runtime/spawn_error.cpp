/*
 * Sends one failed daemon start two ways: the raw error goes to the diagnostic trace, while the
 * owner gets fixed text, chosen by `not_found`, that never quotes it.
 */
#include "runtime/spawn_error.h"
#include "gateway/diagnostics.h"

namespace quillmere::runtime {

std::string spawn_error_user_message(std::string_view subcommand, std::string_view error, bool not_found)
{
    gateway::diagnostic_trace("service-spawn",
                              "spawn quillmere-agentd (" + std::string(subcommand) + "): " + std::string(error));
    if (not_found)
        return "Quillmere can't reach its background service yet. Finish the service setup step, then try again.";
    return "Quillmere couldn't reach its background service. Please try again in a moment.";
}

}
