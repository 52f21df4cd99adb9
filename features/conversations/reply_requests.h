#pragma once
// Per contact, whether that contact's requests for a reply may keep the
// owner's working AI session going. The switch lives in the orvik's daemon
// alone; reading it never wakes a resting orvik, changing it may.

#include "common/json.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <string>

namespace quillmere::features::conversations {

// The daemon's {contact_id, enabled, generation}, with the acquisition block.
std::expected<common::Json, gateway::RuntimeSurfaceError> desktop_contact_continuation_blocking(
    std::string const& orvik_id, std::string const& contact_id);
std::expected<common::Json, gateway::RuntimeSurfaceError> desktop_contact_continuation_set_blocking(
    std::string const& orvik_id, std::string const& contact_id, bool enabled);

}
