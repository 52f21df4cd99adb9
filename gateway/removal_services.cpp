/*
 * Turns a report path into the paths of its removal bundle, decides whether that bundle is a
 * controlled removal of this account, lists removal folders, and hands out the report readers.
 * controlled_report_paths keeps three outcomes apart: a bundle, an empty result when there is none
 * to deal with, and a text when the state can't be settled, which a caller must not take for
 * "none". The readers are the one shared state, kept behind a lock.
 */
#include "gateway/removal_services.h"
#include "common/text.h"
#include "platform/proc.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::gateway {

namespace fs = std::filesystem;

namespace {

std::mutex g_services_lock;
std::optional<RemovalServices> g_services;

common::Json still_locked()
{
    common::Json report = common::Json::object();
    report["mutation_admission_locked"] = true;
    return report;
}

RemovalServices least_services()
{
    return RemovalServices {
        .controlled_uninstall_report = [](ReportPaths const&) -> std::expected<common::Json, std::string> {
            return still_locked();
        },
        .uninstall_report = [](fs::path const&) -> std::expected<common::Json, std::string> { return still_locked(); },
    };
}

// Absent (ENOENT / ENOTDIR): false; a regular file: true; else an error.
std::expected<bool, int> regular_file_at(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return std::unexpected(errno);
    }
    // lstat doesn't report EEXIST itself, so this value marks something that is there but of
    // another kind; path_exists_no_follow tells the two failures apart by it.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(EEXIST);
    return true;
}

}

ReportPaths ReportPaths::for_generation(fs::path const& parent, std::string const& generation)
{
    auto bundle = parent / (std::string(uninstall_protocol::kBundlePrefix) + generation);
    return ReportPaths {
        .bundle_dir = bundle,
        .result = bundle / "result.json",
        .request_v3 = bundle / "request.v3.json",
        .request_v2 = bundle / "request.v2.json",
        .generation = generation,
    };
}

std::expected<ReportPaths, std::string> ReportPaths::from_result(fs::path const& report_path)
{
    // The protocol reads the path component by component, so `root/./bundle`
    // and `root//bundle` name the same removal as `root/bundle`.
    constexpr std::string_view prefix = uninstall_protocol::kBundlePrefix;
    auto parsed = uninstall_protocol::ReportPaths::from_result(report_path);
    if (!parsed)
        return uninstall_protocol::contract_failure();
    auto name = parsed->directory.filename().string();
    // Checked before the cut, so substr can't start past the end and the generation is exactly 32
    // characters long. Which characters they are isn't looked at here.
    if (name.size() != prefix.size() + 32)
        return uninstall_protocol::contract_failure();
    return for_generation(parsed->runtime_root, name.substr(prefix.size()));
}

std::expected<std::optional<ReportPaths>, std::string> controlled_report_paths(fs::path const& report_path)
{
    auto paths = ReportPaths::from_result(report_path);
    // Not the form of a bundle's report path: an empty result, no error.
    if (!paths)
        return std::optional<ReportPaths>();
    // A bundle counts only inside the account's own private runtime root.
    auto root = canonical_runtime_root();
    if (!root || !uninstall_protocol::same_path(paths->bundle_dir.parent_path(), *root))
        return std::unexpected(kRemovalReportUnverified);
    auto v3 = regular_file_at(paths->request_v3);
    if (!v3)
        return std::unexpected(kRemovalReportUnverified);
    // With no request_v3, anything at request_v2, even a link or a folder, stands for an older
    // removal and stops the caller; its kind isn't tested.
    if (!*v3) {
        struct stat info {};
        if (::lstat(paths->request_v2.c_str(), &info) == 0)
            return std::unexpected(kOlderRemovalUnfinished);
        return std::optional<ReportPaths>();
    }
    char resolved[PATH_MAX];
    // Resolving must give back the same path, so a link anywhere on the way to the bundle refuses.
    if (!::realpath(paths->bundle_dir.c_str(), resolved) || fs::path(resolved) != paths->bundle_dir)
        return std::unexpected(kRemovalReportUnverified);
    return std::optional(std::move(*paths));
}

bool lease_log_never_begun(ReportPaths const& paths)
{
    struct stat info {};
    // A log that is missing, a link, or one byte long gives false: only an empty regular file
    // counts.
    return ::lstat((paths.bundle_dir / "lease.v3.json").c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && info.st_size == 0;
}

std::expected<bool, std::string> path_exists_no_follow(fs::path const& path)
{
    auto found = regular_file_at(path);
    if (!found) {
        // Something other than a regular file is there: no line, the cause is
        // plain. A failed look is worth one line on standard error.
        if (found.error() != EEXIST)
            std::fprintf(stderr, "[desktop] inspect removal report path: %s\n", std::strerror(found.error()));
        return std::unexpected(kRemovalReportUnverified);
    }
    return *found;
}

std::expected<std::optional<std::string>, std::string> detached_process_start_identity(std::uint32_t pid)
{
    // pid_t is signed, so 2147483648 would turn negative in the cast below, and process calls give
    // zero and negative numbers meanings of their own. Such a pid is answered as no process, not
    // as an error.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return std::optional<std::string>();
    return platform::process_start_identity(static_cast<pid_t>(pid));
}

std::expected<std::vector<RemovalFolderCandidate>, std::string> removal_folder_candidates_at_root(fs::path const& root)
{
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        std::fprintf(stderr, "[desktop] discover removal reports: %s\n", std::strerror(errno));
        return std::unexpected(kSavedReportUnchecked);
    }
    std::vector<RemovalFolderCandidate> out;
    while (auto* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!name.starts_with(uninstall_protocol::kBundlePrefix) || !common::is_valid_utf8(name))
            continue;
        struct stat info {};
        // Looked up relative to the open folder, so the entry comes from the folder being listed
        // even if the root path is renamed meanwhile; an entry gone by now is left out. The time
        // is cut to whole milliseconds: 1700000000 s and 123999999 ns give 1700000000123.
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            out.push_back({ root / name / "result.json",
                            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000,
                            info.st_mtim.tv_nsec == 0 });
    }
    ::closedir(dir);
    return out;
}

std::expected<std::vector<fs::path>, std::string> detached_uninstall_report_candidates_at_root(fs::path const& root)
{
    auto found = removal_folder_candidates_at_root(root);
    if (!found)
        return std::unexpected(found.error());
    std::vector<fs::path> out;
    out.reserve(found->size());
    for (auto& candidate : *found)
        out.push_back(std::move(candidate.result));
    return out;
}

RemovalServices removal_services()
{
    std::lock_guard guard(g_services_lock);
    // The copy is made under the lock and called after its release, so a slow reader doesn't hold
    // up others and may itself call removal_services.
    if (g_services)
        return *g_services;
    return least_services();
}

void install_removal_services(RemovalServices services)
{
    std::lock_guard guard(g_services_lock);
    g_services = std::move(services);
}

}
