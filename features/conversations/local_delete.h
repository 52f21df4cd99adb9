#pragma once
// Removing messages and Direct-line notes from this computer only: the ids
// go to the orvik's daemon, which reports per id what it removed, what was
// already gone and what it refused while still running.

#include "common/json.h"

#include <expected>
#include <string>
#include <vector>

namespace quillmere::features::conversations {

// The daemon's answer unchanged; the Chats list is read afresh after it.
std::expected<common::Json, std::string> desktop_local_delete_blocking(std::string const& orvik_id,
                                                                       std::vector<std::string> const& note_ids,
                                                                       std::vector<std::string> const& message_ids);

}
