#pragma once
// The owner-route client: one POST of a JSON body on an orvik daemon's owner
// route, whatever happens answered as one JSON object, the OwnerLineAnswer.
// Focus, host approvals and collaboration all speak to their daemon this way.
//
// OwnerLineAnswer members:
//   "outcome": "answered" (the daemon's 2xx object, its members kept; a
//       non-object answer is wrapped as "data"), "refused" or "conflict"
//       (a status outside 2xx, "conflict" when the reason is
//       client_operation_conflict; with "code", "reason", "message",
//       "can_retry", and "detail" when the daemon's error carried one), or
//       "transport_lost" (with "error": no usable answer arrived);
//   "route_missing": true on a 404 whose body carries no error code;
//   "orvik_id": the orvik the request went to.
// Nothing retries, and a resting orvik is never started.

#include "common/json.h"
#include "daemon_link/registry.h"
#include "platform/invoke.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::focus {

using OwnerLineAnswer = common::Json;

// `limit` bounds the whole exchange; with a `deadline`, the shorter of the
// two (a deadline already passed loses the request without sending it).
OwnerLineAnswer focus_owner_request_until(daemon_link::RegistryRecord const& record, std::string const& orvik_id,
                                          std::string_view route, common::Json const& body,
                                          std::chrono::milliseconds limit,
                                          std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The owner-route reads: on the blocking pool under the worker label
// "focus read", the orvik's registry record (its failure is the command's
// failure text), then one request with a 4 s limit. No gate.
void focus_owner_read(std::string orvik_id, std::string route, common::Json body, platform::Reply reply);

inline constexpr std::chrono::milliseconds kOwnerReadLimit { 4000 };

}
