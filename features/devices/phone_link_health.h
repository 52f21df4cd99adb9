#pragma once
// The system status with the phones' link health: the status report of the
// daemon that answers system-level requests, with the daemon's verdict on
// its re-check of owner-device access records (`owner_device_reconciliation`
// from its readiness details) copied in. Never starts a runtime.

#include "gateway/surface_errors.h"

#include <expected>

namespace quillmere::features::devices {

using common::Json;

// Puts the block into the report's `data` object, else the report itself.
void add_owner_device_reconciliation(Json& report, Json const& details);

std::expected<Json, gateway::RuntimeSurfaceError> desktop_system_status();

}
