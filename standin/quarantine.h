#pragma once
// The stand-in's files kept aside by its safety check. Each orvik's data
// folder may hold a seed file "quarantine.json":
//   { "items": [ { "item_id", "original_name", "file_size", "status" }, ... ] }
// Items are listed as seeded (odd entries included). The held bytes of an
// item are the file named by its "original_name" in "transfers/incoming".
//   quarantine_list {}              -> {"items": [...]}
//   quarantine_release {item_id}    -> two-turn: a pending confirmation
//       asking for nothing again, or {"status":"not_found"} for an item not
//       held ("quarantined")
//   confirm of a quarantine_release -> the file moves from
//       "transfers/incoming" to "released", the item stays listed with the
//       status "released"; answers {"status":"released","item_id"}
//   quarantine_delete {item_id}     -> the held file is removed and the item
//       leaves the list; {"status":"deleted","item_id"} or "not_found"

#include "common/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::standin {

// The payload of a list or delete, or nullopt when `tool` is neither.
std::optional<common::Json> quarantine_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                            common::Json const& arguments);

// Whether `arguments` name an item still held; a release opens a
// confirmation only for one.
bool quarantine_item_held(std::filesystem::path const& data_dir, common::Json const& arguments);

// Lists the file `name` (already in "transfers/incoming") as a new held
// item of `size` bytes, as the safety check keeps an accepted file aside.
void hold_in_quarantine(std::filesystem::path const& data_dir, std::string const& name, std::int64_t size);

// The settled answer of a confirmed release, given the first turn's arguments.
common::Json quarantine_release_committed(std::filesystem::path const& data_dir, common::Json const& arguments);

}
