#include "provision/restore.h"
#include "provision/cli_entries.h"
#include "provision/exclusion_guard.h"
#include "provision/provision_pass.h"
#include "common/env.h"
#include "common/text.h"
#include "daemon_link/registry.h"
#include "gateway/admission.h"
#include "gateway/mutation_lease.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision {

namespace fs = std::filesystem;

namespace {

using Kind = RuntimeRestoreOutcome::Kind;

}

std::mutex& restore_lock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<bool>& removal_requested_this_run()
{
    static std::atomic<bool> flag { false };
    return flag;
}

std::optional<RuntimeRestoreOutcome> not_absent(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return RuntimeRestoreOutcome { Kind::AlreadyPresent, "" };
    if (errno == ENOENT)
        return std::nullopt;
    return RuntimeRestoreOutcome::declined("install_path_unreadable");
}

std::optional<std::string> removed_on_purpose(fs::path const& managed)
{
    if (removal_requested_this_run().load())
        return "removal_requested";
    for (auto const& guard : resolved_recovery_guards(kContractPlatform)) {
        if (guard.role != "installer_recovery_evidence")
            continue;
        struct stat info {};
        if (::lstat(guard.path.c_str(), &info) == 0)
            return "installer_recovery";
        if (errno != ENOENT)
            return "removal_state_unreadable";
    }
    auto root = gateway::canonical_mutation_runtime_root();
    if (!root)
        return "removal_state_unreadable";
    auto bundles = gateway::detached_uninstall_report_candidates_at_root(*root);
    if (!bundles)
        return "removal_state_unreadable";
    if (!bundles->empty())
        return "removal_report";
    auto reports = cli_removal_report_directory_at(common::system_temp_dir());
    if (DIR* dir = ::opendir(reports.c_str())) {
        bool any = false;
        while (auto* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                any = true;
        }
        ::closedir(dir);
        if (any)
            return "command_line_removal_report";
    } else if (errno != ENOENT) {
        return "command_line_removal_report";
    }
    struct stat info {};
    auto orvik_root = daemon_link::orvik_root_dir();
    if (::stat(orvik_root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "data_folder_gone";
    auto entries = current_cli_entry_paths();
    if (entries.empty())
        return "not_set_up_here";
    for (auto const& entry : entries) {
        std::error_code link_error;
        auto target = fs::read_symlink(entry, link_error);
        if (link_error)
            return "not_set_up_here";
        if (target.is_relative())
            target = entry.parent_path() / target;
        if (target.lexically_normal() != managed.lexically_normal())
            return "not_set_up_here";
    }
    return std::nullopt;
}

RuntimeRestoreOutcome restore_missing_runtime_at(fs::path const& bundled, fs::path const& managed)
{
    if (!managed.has_parent_path())
        return RuntimeRestoreOutcome::failed("the managed path has no folder");
    auto folder = managed.parent_path();
    auto staging
        = folder / required_pattern_file_name("agentd_staging_linux", std::to_string(::getpid()) + "-restore");
    ::unlink(staging.c_str());
    if (auto staged = stage_binary(bundled, staging); !staged) {
        ::unlink(staging.c_str());
        return RuntimeRestoreOutcome::failed(staged.error());
    }
    if (auto checked = verify_copied_binary_matches_sidecar(bundled, staging); !checked) {
        ::unlink(staging.c_str());
        return RuntimeRestoreOutcome::failed("staged copy: " + checked.error());
    }
    // A hard link never replaces: whatever appeared at the managed path
    // meanwhile stays.
    int linked = ::link(staging.c_str(), managed.c_str());
    int code = errno;
    ::unlink(staging.c_str());
    if (linked != 0) {
        if (code == EEXIST)
            return RuntimeRestoreOutcome { Kind::AlreadyPresent, "" };
        return RuntimeRestoreOutcome::failed("publish " + managed.string() + ": " + std::strerror(code));
    }
    if (auto dir = platform::open_directory_no_follow(folder))
        (void)platform::flush_to_storage(dir->get());
    if (auto checked = verify_copied_binary_matches_sidecar(bundled, managed); !checked)
        return RuntimeRestoreOutcome::failed(checked.error());
    return RuntimeRestoreOutcome { Kind::Restored, "" };
}

std::vector<fs::path> product_owned_daemon_paths(fs::path const& path)
{
    std::vector<fs::path> candidates { path, managed_agentd_path() };
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(exe.parent_path() / "quillmere-agentd");
    std::vector<fs::path> out;
    auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (auto const& candidate : candidates) {
        auto text = candidate.string();
        if (text.empty())
            continue;
        bool seen = false;
        for (auto const& kept : out)
            seen = seen || lower(kept.string()) == lower(text);
        if (!seen)
            out.push_back(candidate);
    }
    return out;
}

RestoreSetup default_restore_setup() { return { managed_agentd_path(), bundled_sidecar_path(), std::nullopt }; }

RuntimeRestoreOutcome restore_managed_runtime(RestoreSetup const& setup)
{
    auto const& managed = setup.managed;
    if (auto outcome = not_absent(managed))
        return *outcome;
    std::lock_guard restore(restore_lock());
    if (auto outcome = not_absent(managed))
        return *outcome;
    if (!setup.bundled)
        return RuntimeRestoreOutcome::declined("no_bundled_copy");
    if (auto reason = removed_on_purpose(managed))
        return RuntimeRestoreOutcome::declined(*reason);
    auto admission = gateway::acquire_native_mutation_admission();
    if (!admission)
        return RuntimeRestoreOutcome::declined("device_change_active");
    auto uid = static_cast<std::uint32_t>(::geteuid());
    auto gid = static_cast<std::uint32_t>(::getegid());
    auto fence = setup.fences ? acquire_install_uninstall_exclusion_in(*setup.fences, uid, gid, uid == 0)
                              : acquire_install_uninstall_exclusion(uid, gid);
    if (!fence)
        return RuntimeRestoreOutcome::declined("installer_active");
    std::unique_lock provisioning(provision_lock(), std::try_to_lock);
    if (!provisioning.owns_lock())
        return RuntimeRestoreOutcome::declined("provisioning_running");
    if (auto outcome = not_absent(managed))
        return *outcome;
    if (auto reason = removed_on_purpose(managed))
        return RuntimeRestoreOutcome::declined(*reason);
    return restore_missing_runtime_at(*setup.bundled, managed);
}

RuntimeRestoreOutcome restore_managed_runtime() { return restore_managed_runtime(default_restore_setup()); }

}
