#pragma once
// The owner-route client: one POST of a JSON body on an orvik daemon's owner
// route, whatever happens answered as one JSON object, the OwnerLineAnswer.
// Focus, host approvals, collaboration and the owner line all speak to their
// daemon this way.
//
// OwnerLineAnswer members, in this order:
//   answered: the daemon's 2xx object, its members kept in its order, with
//       "outcome" "answered" (a non-object answer is wrapped as "data");
//   refused / conflict: "outcome", "code" (the daemon's error code, any
//       JSON, or null), "reason" (text, "" when none), "message" (the
//       daemon's sentence for the status), "can_retry"; "conflict" exactly
//       when the reason is client_operation_conflict;
//   transport_lost: "outcome", "error" (no usable answer arrived).
// focus_owner_request_until then adds "route_missing": true (a 404 whose
// body names no error code), "detail" (an object detail of the refusal) and
// "orvik_id". Nothing retries, and a resting orvik is never started.
//
// Connecting, each write and each read are bounded by the request's time
// limit; the exchange as a whole by the daemon link's bound of that limit
// (`exchange_bound`), and it reads at most the link's answer cap, so a slow
// daemon is still read whole while one that drips its answer without end
// cannot hold a caller (or a device change's admission) for long.

#include "common/json.h"
#include "daemon_link/registry.h"
#include "platform/invoke.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::features::focus {

using OwnerLineAnswer = common::Json;

struct OwnerLineRefusal {
    std::string reason;
    std::string message;
    common::Json code;
    bool can_retry { false };
};

struct OwnerLineLost {
    std::string error;
};

struct OwnerLineRefused {
    std::uint16_t status { 0 };
    OwnerLineRefusal refusal;
    std::string body; // the reply's body as it came
};

// The raw result of one owner-route or owner-line exchange.
using OwnerLineResult = std::variant<OwnerLineLost, common::Json, OwnerLineRefused>;

OwnerLineRefusal owner_line_refusal(std::uint16_t status, std::string_view body);
OwnerLineAnswer owner_line_answer(OwnerLineResult const& result);

// The owner line's own exchange (tell, operation status): no additions and
// no diagnostics; `body` is already serialised JSON.
OwnerLineResult owner_line_request(daemon_link::RegistryRecord const& record, std::string_view method,
                                   std::string_view route, std::string_view body, std::chrono::milliseconds timeout);

// `timeout` bounds connecting, each write and each read, and the link's
// bound of it the whole exchange. With a `deadline` the exchange ends by the
// earlier of it and now plus `timeout`, re-armed before every 4096-byte read
// (a deadline already passed loses the request without sending it).
OwnerLineAnswer focus_owner_request_until(daemon_link::RegistryRecord const& record, std::string const& orvik_id,
                                          std::string_view route, common::Json const& body,
                                          std::chrono::milliseconds timeout,
                                          std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The owner-route reads: on the blocking pool under the worker label
// "focus read", the orvik's registry record (its failure is the command's
// failure text), then one request with a 4 s limit. No gate.
void focus_owner_read(std::string orvik_id, std::string route, common::Json body, platform::Reply reply);

// The owner-route writes: the orvik's registry record (its failure is the
// failure text), then one request with a 10 s limit. The caller holds the
// device-change admission around it.
std::expected<common::Json, std::string> focus_owner_write(std::string const& orvik_id, std::string_view route,
                                                           common::Json const& body);

inline constexpr std::chrono::milliseconds kOwnerReadLimit { 4000 };
inline constexpr std::chrono::milliseconds kOwnerWriteLimit { 10000 };

}
