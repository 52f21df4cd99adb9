#pragma once
// Group rooms the owner took off this computer's Chats list without
// leaving them. The choice is the desktop's own, kept in one small file of
// the application data folder, never in a daemon.
//
// hidden-rooms.json: {"version": 1, "hidden": [group ids]}, two-space
// indented; ids trimmed, none empty, sorted by byte order, no repeats.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::features::conversations {

inline constexpr char kHiddenRoomsFile[] = "hidden-rooms.json";
// A write goes to hidden-rooms.json.writing beside the file, then is
// renamed over it.
inline constexpr char kHiddenRoomsWritingSuffix[] = ".writing";

// Lenient: a missing, unreadable or corrupt file, or one without a `hidden`
// list, is the empty set. A read failure other than a missing file is
// traced under "hidden-rooms".
std::vector<std::string> read_hidden_rooms(std::filesystem::path const& file);

// {"hidden": [...]}.
std::expected<common::Json, std::string> desktop_hidden_rooms_list();

// Adds or removes a checked (trimmed, not empty) group id and writes the
// whole set, answering it; the caller holds the mutation admission. A file
// that is there but cannot be read counts as the empty set and is replaced
// by a fresh one.
std::expected<common::Json, std::string> hidden_rooms_set(std::string const& group_id, bool hidden);

}
