#pragma once
// Staging a lone SKILL.md: when the owner imports only the manifest of a
// folder that holds other files, the daemon is pointed at a private copy
// (a fresh folder holding nothing but that file) instead of the folder.
// Also the two naming rules used on the way: the name a SKILL.md gives
// itself in its front matter, and the folder name made from it.

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::skills {

struct StagedSkill {
    std::filesystem::path preview_folder; // staging root / staging id
    std::filesystem::path skill_folder; // preview folder / staged name: what the daemon reads
};

// The application data folder joined with "skill-imports"; nothing is created.
std::filesystem::path skill_import_staging_root();

// Copies the chosen SKILL.md of a granted folder into a new preview folder
// under `staging_root`. Folders are private to the user (0700), the copy 0600.
std::expected<StagedSkill, std::string> stage_skill_manifest(std::filesystem::path const& staging_root,
                                                             std::string_view path);

// Forgets the preview id and removes its staged folder; true only when a
// folder under the staging root was removed.
bool discard_staged_skill(std::filesystem::path const& staging_root, std::string const& preview_id);

// SKILL_STAGED_PREVIEWS: preview id -> preview folder. Each call holds the
// lock for one step only.
void remember_staged_preview(std::string const& preview_id, std::filesystem::path const& preview_folder);
std::optional<std::filesystem::path> forget_staged_preview(std::string const& preview_id);

// The `name:` of the front matter, or "" when there is none.
std::string skill_front_matter_name(std::string_view bytes);
// A safe folder name made from a text, or none when nothing usable is left.
std::optional<std::string> staged_skill_name(std::string_view text);

// SKILL_STAGE_COUNTER, exposed so tests can see two stagings differ.
std::atomic<std::size_t>& skill_stage_counter();

}
