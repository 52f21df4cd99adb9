#pragma once
// What sits in the folder of a chosen skill, before anything is previewed:
// the folder, the name its SKILL.md gives itself, every file a whole-folder
// import would read, and whether the folder is one of the owner's everyday
// places. Reads no file but the first 64 KiB of the SKILL.md; changes nothing.

#include "features/skills/skill_source_grants.h"

#include "common/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::features::skills {

std::expected<common::Json, std::string> inspect_skill_source(std::string_view path, SkillPickUnit unit);

// Whether `folder` is the home folder or its Downloads, Desktop or
// Documents folder (HOME unset or empty: never).
bool is_common_place(std::filesystem::path const& folder);

}
