/*
 * Keeps an in-memory table of the folders that were chosen and hands out an opened folder only
 * against a live entry. A chosen item is first turned into its folder by checks on the path text,
 * and a folder must then prove to be a real directory before its device, inode and expiry are
 * stored under its cleaned path. Opening looks the grant up, opens the path without following a
 * final link, and compares the identity of what was opened with what was stored. One mutex guards
 * the table, and file system calls are made outside it.
 */
#include "features/skills/skill_source_grants.h"
#include "features/skills/skill_source_fs.h"

#include "common/text.h"
#include "daemon_link/projection_records.h"

#include <map>
#include <mutex>
#include <system_error>
#include <sys/stat.h>

namespace quillmere::features::skills {

namespace fs = std::filesystem;

namespace {

// The key a path is kept under: its components without empty ones, so
// "/a//b/" and "/a/b" are one key.
fs::path path_key(fs::path const& path)
{
    fs::path key;
    for (auto const& part : path)
        if (!part.empty())
            key /= part;
    return key;
}

// Keyed by the cleaned path as it was given, not by the resolved one, so a lookup must use the
// same route to the folder as the grant did.
struct Grants {
    std::mutex lock;
    std::map<fs::path, SkillSourceGrant> by_folder;
};

// Empty at start, never written to disk.
Grants SKILL_SOURCE_GRANTS;

bool is_absolute_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A path that names something below the root: "/" alone (in any spelling)
// has no parent to hold a skill.
bool has_parent_folder(fs::path const& path) { return path.has_relative_path() && !path_key(path).relative_path().empty(); }

}

// Surrounding white space is dropped, but letter case counts: "Folder" falls through to the
// manifest unit.
SkillPickUnit SkillPickUnit::from_arg(std::optional<std::string_view> arg)
{
    if (!arg)
        return SkillPickUnit::Manifest;
    auto word = daemon_link::trim_unicode(*arg);
    if (word == "folder")
        return SkillPickUnit::Folder;
    if (word == "manifest_only")
        return SkillPickUnit::ManifestOnly;
    return SkillPickUnit::Manifest;
}

bool same_path(fs::path const& a, fs::path const& b) { return path_key(a) == path_key(b); }

// Works on the text alone and never asks the file system, so a returned folder need not exist. The
// folder unit passes through unchecked.
std::expected<std::string, std::string> normalize_skill_import_path(std::string_view path, SkillPickUnit unit)
{
    if (unit == SkillPickUnit::Folder)
        return std::string(path);
    if (!is_absolute_text(path) || !common::is_valid_utf8(path))
        return std::unexpected(kNotASkill);
    fs::path chosen { std::string(path) };
    // For "/a/SKILL.md/" the file name is empty, so a trailing slash is refused here.
    if (chosen.filename() != kManifestName)
        return std::unexpected(kNotASkill);
    auto folder = chosen.parent_path();
    if (!has_parent_folder(folder))
        return std::unexpected(kNotASkill);
    return common::replace_invalid_utf8(folder.string());
}

std::expected<std::string, std::string> skill_source_folder(std::string_view path, bool is_directory)
{
    if (!is_directory)
        return normalize_skill_import_path(path, SkillPickUnit::Manifest);
    if (!is_absolute_text(path) || !has_parent_folder(fs::path(std::string(path))))
        return std::unexpected(kNotASkill);
    auto status = platform::status_at_path_if_any(fs::path(std::string(path)));
    if (!status || !*status)
        return std::unexpected(kCouldNotRead);
    if (!S_ISDIR((*status)->st_mode))
        return std::unexpected(kNotASkill);
    return std::string(path);
}

void grant_chosen_skill_source(std::string_view path, bool is_directory, common::Clock const& clock)
{
    if (!is_directory) {
        if (!is_absolute_text(path) || fs::path(std::string(path)).filename() != kManifestName)
            return;
    }
    auto folder = skill_source_folder(path, is_directory);
    if (!folder)
        return;
    grant_skill_source(fs::path(*folder), clock);
}

void grant_skill_source(fs::path const& folder, common::Clock const& clock)
{
    auto status = platform::status_at_path_if_any(folder);
    if (!status || !*status || !S_ISDIR((*status)->st_mode))
        return;
    std::error_code error;
    // Resolved only after the status check above. Resolving first would replace a link with its
    // target, and the link would then pass as a real folder.
    auto canonical = fs::canonical(folder, error);
    if (error)
        return;
    auto now = clock.steady_now();
    auto& table = SKILL_SOURCE_GRANTS;
    std::lock_guard guard(table.lock);
    // Expired entries are swept on each new grant, which keeps the table from filling with dead
    // ones.
    std::erase_if(table.by_folder, [now](auto const& item) { return item.second.expires_at <= now; });
    // Granting a folder again overwrites its entry, which renews the hour and records the identity
    // of the directory now there.
    table.by_folder[path_key(folder)] = SkillSourceGrant {
        canonical, now + kGrantLifetime, static_cast<std::uint64_t>((*status)->st_dev),
        static_cast<std::uint64_t>((*status)->st_ino) };
}

std::optional<SkillSourceGrant> skill_source_grant(fs::path const& folder, common::Clock const& clock)
{
    auto now = clock.steady_now();
    auto& table = SKILL_SOURCE_GRANTS;
    std::lock_guard guard(table.lock);
    auto found = table.by_folder.find(path_key(folder));
    // A grant ends at the very instant of its expiry: with 3600 seconds, it holds at 3599 and is
    // gone at 3600. The sweep above uses the same boundary.
    if (found == table.by_folder.end() || !(now < found->second.expires_at))
        return std::nullopt;
    return found->second;
}

std::expected<GrantedSkillSource, std::string> open_granted_skill_source(fs::path const& folder,
                                                                         common::Clock const& clock)
{
    // The lookup holds the lock; the file system is asked only after it is
    // released.
    auto grant = skill_source_grant(folder, clock);
    if (!grant)
        return std::unexpected(kChooseAgain);
    auto opened = skill_source_fs::open_dir_nofollow(folder.native());
    if (!opened)
        return std::unexpected(kChooseAgain);
    // The status comes from the open descriptor, not from the path, so the folder that is compared
    // is the one the caller gets, even if the path is swapped meanwhile.
    auto status = platform::status_of(opened->get());
    if (!status || static_cast<std::uint64_t>(status->st_dev) != grant->device
        || static_cast<std::uint64_t>(status->st_ino) != grant->inode)
        return std::unexpected(kChooseAgain);
    return GrantedSkillSource { grant->canonical_path, grant->expires_at, grant->device, grant->inode,
                                std::move(*opened) };
}

}
