#pragma once
// The stand-in's skill catalog, import, removal, sharing and texts. Each orvik's data folder may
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

// Seeds beside the catalog: "skill-received.json" ({"skills": [...]},
// rows with message_id, name and body) and "skill-subscribe-pending.json"
// (answered as it stands). A catalog entry may carry "body" or
// "body_omitted_reason", "source_label", "in_sync", "files" and a
// "subscription" ({"contact_name"}) when it follows a contact.
// skill_catalog_remove answers the read-back fields ("already_missing" on
// a repeat); skill_share echoes operation_id and contact_id with a
// message_id, a repeated operation id answering "operation_already_queued".
//
// The settled answer of a confirmed import, given the first turn's
// arguments. The caller holds the control lock (the confirmation's own).
common::Json skill_import_committed(std::filesystem::path const& data_dir, common::Json const& arguments);

// The settled answer of a confirmed text save: "fork_acknowledgment_required"
// with a hint for a followed skill saved without acknowledge_fork, else the
// text is kept and "saved" answers without a message.
common::Json skill_content_committed(std::filesystem::path const& data_dir, common::Json const& arguments);

}
