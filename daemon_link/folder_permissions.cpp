/*
 * Walks the folders directly under bots and tightens the modes of each one and of the lock file
 * inside it. A failed chmod adds a line to a list and the walk goes on, so one bad folder doesn't
 * stop the rest. The list becomes one report string, which the outer function traces.
 */
#include "daemon_link/folder_permissions.h"
#include "daemon_link/registry.h"
#include "gateway/admission.h"
#include "gateway/diagnostics.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace quillmere::daemon_link {

namespace {

std::string error_text(int error_number)
{
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}

std::optional<std::string> normalize_bot_data_permissions_report()
{
    auto bots = orvik_root_dir() / "bots";
    DIR* listing = ::opendir(bots.c_str());
    if (!listing) {
        // No bots folder means nothing to repair, so it isn't reported.
        if (errno == ENOENT)
            return std::nullopt;
        return "list " + bots.string() + ": " + error_text(errno);
    }
    std::vector<std::string> problems;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        auto folder = bots / name;
        struct stat info {};
        // lstat doesn't follow links, so a symlink here is skipped and its target keeps its mode.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        // The folder comes before its lock: at 0600, say, it lacks the search bit needed to reach
        // files inside.
        if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
            problems.push_back(folder.string() + ": " + error_text(errno));
            continue;
        }
        auto lock = folder / "bindings_history.jsonl.lock";
        struct stat lock_info {};
        if (::lstat(lock.c_str(), &lock_info) != 0 || !S_ISREG(lock_info.st_mode))
            continue;
        if ((lock_info.st_mode & 0777) != 0600 && ::chmod(lock.c_str(), 0600) != 0)
            problems.push_back(lock.string() + ": " + error_text(errno));
    }
    ::closedir(listing);
    if (problems.empty())
        return std::nullopt;
    std::string report = "normalize bot data permissions: ";
    for (std::size_t i = 0; i < problems.size(); ++i)
        report += (i ? "; " : "") + problems[i];
    return report;
}

void normalize_bot_data_permissions()
{
    // Stays in scope through both the walk and the trace.
    auto admission = gateway::acquire_native_mutation_admission();
    if (!admission)
        return;
    if (auto report = normalize_bot_data_permissions_report())
        gateway::diagnostic_trace("permissions", *report);
}

}
