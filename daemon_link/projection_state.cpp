#include "daemon_link/projection_state.h"

#include "common/env.h"
#include "daemon_link/folder_permissions.h"

namespace quillmere::daemon_link {

std::filesystem::path platform_default_data_dir()
{
    return common::home_from_env().value_or(".") / ".quillmere";
}

void normalize_bot_data_permissions() { normalize_bot_data_permissions_at_startup(); }

}
