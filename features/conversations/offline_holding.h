#pragma once
// Whether an orvik's messages may be held by the service for a contact who
// is offline: a setting of the orvik's daemon, read here and never written
// (the owner changes it by telling the orvik). Reading never starts a
// resting daemon.

#include "common/json.h"

#include <expected>
#include <string>

namespace quillmere::features::conversations {

// desktop_offline_holding_status {orvikId}: the tool's payload unchanged.
std::expected<common::Json, std::string> offline_holding_status_blocking(std::string const& orvik_id);

}
