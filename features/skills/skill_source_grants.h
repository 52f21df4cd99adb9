#pragma once
// The folders the owner chose in this run of the application, by the skill
// import's file dialog or by dropping them on the window. A skill is read
// only from such a folder, and only through a descriptor that is known to
// be the very folder that was chosen: a path the page sends back later is a
// key to look up, never a permission in itself.

#include "common/clock.h"
#include "platform/fs.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::skills {

inline constexpr char const* kManifestName = "SKILL.md";
inline constexpr std::chrono::seconds kGrantLifetime { 3600 };

inline constexpr char const* kNotASkill
    = "That file isn't a skill. Choose the skill's SKILL.md, or the folder that holds it.";
inline constexpr char const* kCouldNotRead = "Quillmere couldn't read that skill. Choose it again.";
inline constexpr char const* kChooseAgain = "Choose the skill again.";

// Which part of a picked skill is imported. A class around the three values
// so that reading the command's word is the type's own: `from_arg`.
class SkillPickUnit {
public:
    enum Value {
        Manifest, // a SKILL.md, standing for the folder that holds it
        Folder, // the skill's folder itself
        ManifestOnly, // a SKILL.md, and only that file
    };

    constexpr SkillPickUnit(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    // Absent, blank or any other word is the manifest unit.
    static SkillPickUnit from_arg(std::optional<std::string_view> arg);

private:
    Value m_value;
};

struct SkillSourceGrant {
    std::filesystem::path canonical_path;
    std::chrono::steady_clock::time_point expires_at;
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
};

// A granted folder, opened. Owns its descriptor.
struct GrantedSkillSource {
    std::filesystem::path canonical_path;
    std::chrono::steady_clock::time_point expires_at;
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    platform::FileDescriptor dir_fd;
};

// Two paths name the same place when their components are equal; doubled
// or trailing separators do not count. Nothing is resolved.
bool same_path(std::filesystem::path const& a, std::filesystem::path const& b);

// The folder of a chosen SKILL.md (or, for the folder unit, the path as
// given), or the owner-facing refusal.
std::expected<std::string, std::string> normalize_skill_import_path(std::string_view path, SkillPickUnit unit);

// The skill's folder for a chosen item: the folder holding a SKILL.md, or a
// folder chosen as such, which must be a real directory (not a link).
std::expected<std::string, std::string> skill_source_folder(std::string_view path, bool is_directory);

// Grants the folder a chosen item stands for. Silent: a path that is not a
// SKILL.md or not a real folder grants nothing.
void grant_chosen_skill_source(std::string_view path, bool is_directory,
                               common::Clock const& clock = common::system_clock());
void grant_skill_source(std::filesystem::path const& folder, common::Clock const& clock = common::system_clock());

// Reopens a granted folder: a live grant under that key, and the directory
// now at the path must be the one that was granted (device and inode).
std::expected<GrantedSkillSource, std::string> open_granted_skill_source(
    std::filesystem::path const& folder, common::Clock const& clock = common::system_clock());

// The live grant under a key, if any (for tests and diagnostics).
std::optional<SkillSourceGrant> skill_source_grant(std::filesystem::path const& folder,
                                                   common::Clock const& clock = common::system_clock());

}
