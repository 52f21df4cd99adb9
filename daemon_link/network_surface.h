#pragma once
// The daemon that answers system-level requests (network mode, status,
// offline update, the projection push): the home holder when the registry's
// preferred orvik names one that this computer runs, else the preferred
// orvik itself. The holder's endpoint comes from a daemon's answer, so it
// must stay on this computer; every request to it goes through the
// transport, which checks that the peer is this account's process before
// the token leaves.

#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quillmere::daemon_link {

inline constexpr char const* kNoOrvikSetUp = "No ORvik is set up on this device yet.";
inline constexpr char const* kPairingAddressInvalid = "The pairing service address is invalid.";
inline constexpr char const* kPairingServiceNotLocal = "The pairing service must be on this computer.";

// Points `record` at the home holder's endpoint: "uds:<absolute path>" or an
// absolute path for a Unix socket; "tcp:<socket address>" or a bare socket
// address for loopback TCP (127.0.0.0/8 or ::1). Anything else is refused
// and leaves the record as it was.
std::expected<void, std::string> set_home_holder_endpoint(RegistryRecord& record, std::string_view endpoint);

// The record system requests go to, or the registry's error text. The
// registry file is read once and never written: a holder is returned as a
// changed copy. The holder question never starts a runtime.
std::expected<RegistryRecord, std::string> record_for_network_surface(
    std::chrono::milliseconds holder_probe = std::chrono::milliseconds(750));

}
