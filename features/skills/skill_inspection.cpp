/*
 * Describes a granted skill folder for the page before any preview. The path is resolved to a
 * folder and opened through its grant, and both the manifest and the file list are read from that
 * opened source. Any failure on the way ends the inspection, so an answer is never partly filled.
 */
#include "features/skills/skill_inspection.h"
#include "features/skills/skill_source_fs.h"
#include "features/skills/skill_staging.h"

#include "common/env.h"
#include "common/text.h"

#include <system_error>

namespace quillmere::features::skills {

namespace fs = std::filesystem;
using common::Json;

namespace {

// A path that cannot be resolved, such as a missing Desktop folder, is compared as it was given.
fs::path canonical_or_same(fs::path const& path)
{
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

std::string text_of(fs::path const& path) { return common::replace_invalid_utf8(path.string()); }

}

// Both sides are resolved first, so links do not hide a match: with ~/Desktop linked to
// /data/desk, the folder /data/desk counts as common.
bool is_common_place(fs::path const& folder)
{
    auto home_value = common::env_nonempty("HOME");
    if (!home_value)
        return false;
    auto skill = canonical_or_same(folder);
    auto home = canonical_or_same(fs::path(*home_value));
    if (same_path(skill, home))
        return true;
    for (auto name : { "Downloads", "Desktop", "Documents" })
        if (same_path(skill, canonical_or_same(home / name)))
            return true;
    return false;
}

std::expected<Json, std::string> inspect_skill_source(std::string_view path, SkillPickUnit unit)
{
    auto folder_text = skill_source_folder(path, unit == SkillPickUnit::Folder);
    if (!folder_text)
        return std::unexpected(folder_text.error());
    fs::path folder(*folder_text);
    auto source = open_granted_skill_source(folder);
    if (!source)
        return std::unexpected(source.error());
    auto manifest = read_granted_manifest(*source, kInspectManifestCap, false);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto listing = skill_source_fs::list(source->dir_fd.get());
    if (!listing)
        return std::unexpected(listing.error());

    Json files = Json::array();
    for (auto const& [relative, size] : listing->files)
        files.push_back(Json { { "path", relative }, { "size_bytes", size } });
    Json answer = Json::object();
    answer["phase"] = "inspect";
    answer["manifest_path"] = text_of(folder / kManifestName);
    answer["folder_path"] = text_of(folder);
    // A folder given with a trailing separator still has a name.
    fs::path named = folder;
    // For "/a/skill/" the last component is empty, so one step up gives "/a/skill" and the name
    // "skill". The root has no relative part, which stops the loop and leaves the name empty.
    while (named.has_relative_path() && named.filename().empty())
        named = named.parent_path();
    answer["folder_name"] = named.has_relative_path() ? text_of(named.filename()) : std::string();
    answer["manifest_name"] = skill_front_matter_name(*manifest);
    answer["files"] = std::move(files);
    answer["files_complete"] = listing->complete;
    // A whole-folder import is offered only if the listing reached the end and skipped nothing.
    answer["folder_importable"] = listing->complete && !listing->skipped;
    answer["common_place"] = is_common_place(folder);
    return answer;
}

}
