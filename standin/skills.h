#pragma once
// The stand-in's skill catalog and import. Each orvik's data folder may
// hold "skill-catalog.json" ({"entries": [<entry>, ...]}), which the tool
// `skill_catalog` answers. `skill_catalog_import_preview` reads the folder
// it is given (resolved, every regular file counted, the SKILL.md's
// front-matter name) and keeps the preview in "standin-skill-previews.json";
// the confirmed `skill_catalog_import_confirm` adds the previewed skill to
// the catalog. Refusals and foreign answers are scripted with tool rules.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::standin {

// The payload of a skill tool, or nullopt when `tool` is not one of them.
std::optional<common::Json> skill_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                       common::Json const& arguments);

// The settled answer of a confirmed import, given the first turn's
// arguments. The caller holds the control lock (the confirmation's own).
common::Json skill_import_committed(std::filesystem::path const& data_dir, common::Json const& arguments);

}
