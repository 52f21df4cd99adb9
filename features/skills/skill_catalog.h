#pragma once
// An orvik's reviewed skill catalog, read from its daemon and reduced to
// fixed rows, and the one rule that turns a refused skill tool answer into
// a sentence for the owner.

#include "common/json.h"
#include "daemon_link/projection_state.h"

#include <expected>
#include <string>
#include <string_view>

namespace quillmere::features::skills {

// One catalog entry as the page receives it: seven keys in a fixed order.
common::Json skill_catalog_row(common::Json const& entry);

// {orvik_id, skills}: the blocking half of desktop_skill_catalog.
std::expected<common::Json, std::string> desktop_skill_catalog(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id);

// The first present of `message`, `hint`, `user_message`, trimmed, when it
// is a text that is not blank; else the fallback.
std::string skill_failure_message(common::Json const& answer, std::string_view fallback);

}
