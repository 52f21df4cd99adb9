/*
 * Works out the application data folder from the environment, and lets the first folder remembered
 * override it for callers of app_data_dir. Preparing the folder and testing for a foreign one use
 * the environment's answer, not the remembered one.
 */
#include "gateway/app_data.h"
#include "common/env.h"
#include "common/files.h"
#include "context/config.h"

#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::gateway {

namespace {
// Guards g_remembered, which is set at most once.
std::mutex g_lock;
std::optional<std::filesystem::path> g_remembered;
}

std::filesystem::path data_home()
{
    // An empty or relative value such as "data" is passed over, as it would depend on the working
    // directory.
    if (auto xdg = common::env_nonempty("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        return *xdg;
    return common::home_from_env().value_or(".") / ".local" / "share";
}

std::filesystem::path fallback_app_data_dir() { return data_home() / std::string(context::kBundleIdentifier); }

std::expected<std::filesystem::path, std::string> prepare_app_data_dir()
{
    auto folder = fallback_app_data_dir();
    if (auto made = common::ensure_private_folder(folder); !made)
        return std::unexpected("Quillmere cannot use its data folder: " + made.error());
    return folder;
}

bool app_data_dir_is_foreign()
{
    struct stat info {};
    if (::lstat(fallback_app_data_dir().c_str(), &info) != 0)
        return false;
    // lstat judges a link itself, not its target, so a link to our own folder is foreign too.
    return !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid();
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
