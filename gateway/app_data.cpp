#include "gateway/app_data.h"
#include "common/env.h"
#include "context/config.h"

#include <mutex>
#include <optional>

namespace quillmere::gateway {

namespace {
std::mutex g_lock;
std::optional<std::filesystem::path> g_remembered;
}

std::filesystem::path fallback_app_data_dir()
{
    std::filesystem::path id { std::string(context::kBundleIdentifier) };
    if (auto xdg = common::env_nonempty("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg) / id;
    auto home = common::home_from_env().value_or(".");
    return home / ".local" / "share" / id;
}

void remember_app_data_dir(std::filesystem::path const& folder)
{
    std::lock_guard guard(g_lock);
    if (!g_remembered)
        g_remembered = folder;
}

std::filesystem::path app_data_dir()
{
    {
        std::lock_guard guard(g_lock);
        if (g_remembered)
            return *g_remembered;
    }
    return fallback_app_data_dir();
}

}
