#pragma once
// The phone commands that change the home: pairing by code, a fresh pairing
// offer (with one retry when the home moved), approving and declining a
// phone's request, a connect offer for one known phone, removing a phone
// (at the system-level daemon or at one running orvik) and renaming it at
// the pairing authority, after which the other daemons follow the home's
// name. Each takes the admission where its caller says; these are the
// blocking work after it.

#include "daemon_link/projection_live.h"
#include "features/devices/pairing_authority.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::devices {

using PhoneAnswer = std::expected<Json, RuntimeSurfaceError>;

PhoneAnswer owner_device_pair(std::string const& pairing_code, std::optional<std::string> const& display_name, bool confirm);
PhoneAnswer owner_device_pair_offer();
PhoneAnswer owner_device_pair_accept(std::string const& rendezvous, bool confirm);
PhoneAnswer owner_device_pair_decline(std::string const& rendezvous);
PhoneAnswer device_connect_offer(std::string_view device_id, std::optional<std::string> const& orvik_id);
PhoneAnswer owner_device_revoke(std::string const& id, bool confirm);
PhoneAnswer owner_device_revoke_on_orvik(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                         std::string const& id, bool confirm);
PhoneAnswer owner_device_rename(std::string const& id, std::string const& name);

// Tells every other daemon not archived to take the phones' names from the
// home; at most 6 s in all, 2 s each, never starting a runtime.
void owner_device_rename_fan_out(RegistryRecord const& home,
                                 std::chrono::milliseconds budget = std::chrono::seconds(6),
                                 std::chrono::milliseconds per_request = std::chrono::seconds(2));

}
