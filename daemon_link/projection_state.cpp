/*
 * Builds the default data folder path from HOME or ".".
 */
#include "daemon_link/projection_state.h"

#include "common/env.h"

namespace quillmere::daemon_link {

std::filesystem::path platform_default_data_dir()
{
    return common::home_from_env().value_or(".") / ".quillmere";
}

}
