#pragma once
// The records of the notification handoff: what travels on an orvik's
// handoff socket (one compact JSON object per line) and what the page sends
// to the three handoff commands. Shared with the stand-in daemon. Every
// record is read strictly: each field is required, a key the record does not
// declare is refused. The daemon's lines come as objects only (strict_record.h);
// the page's records may also come as an array of their values in
// declaration order (an array of another length is refused). The error texts
// name what was wrong the way the JSON reader does ("missing field `guard`").

#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::notify::handoff {

using common::Json;

// One orvik runtime instance; two scopes are the same runtime only when all
// three texts are equal. Written in this order.
struct RuntimeScope {
    std::string daemon_boot;
    std::string data_root;
    std::string orvik_id;
    bool operator==(RuntimeScope const&) const = default;
};

// The nine notification classes, by their wire names.
inline constexpr std::string_view kHumanClasses[] = {
    "new_message",  "group_message", "friend_request", "pairing_decision", "security_alert",
    "owner_order", "owner_terminal", "owner_digest",   "unread_summary",
};

// What an offer is about: `kind` (a class name or "unknown") with the fields
// that kind carries; kept as its validated JSON object.
using HumanOrigin = Json;

struct Offer {
    RuntimeScope scope;
    std::string generation;
    std::string delivery_id;
    std::uint64_t remaining_ms { 0 };
    HumanOrigin origin;
    Json push; // passed through to the page
};

struct Lease {
    RuntimeScope scope;
    std::string generation;
    std::vector<std::string> classes;
    std::uint64_t remaining_ms { 0 };
};

// Why the page kept a suppressed offer quiet, written as muted, on_screen,
// intensity or grouped_into_submitted.
enum class SuppressionReason { Muted, OnScreen, Intensity, GroupedIntoSubmitted };
std::string_view wire_name(SuppressionReason reason);

// How an offer ended. `reason` and `policy_revision` only for
// suppressed_by_policy.
struct Outcome {
    enum class Kind { Submitted, Suppressed, Unavailable } kind { Kind::Unavailable };
    SuppressionReason reason { SuppressionReason::Muted };
    std::string policy_revision;
    static Outcome unavailable() { return {}; }
};

// A daemon's answer on the handoff socket, by its `status`.
struct Response {
    std::string status; // ready, registered, offer, idle, accepted, rejected, unavailable
    std::uint8_t version { 0 };
    RuntimeScope scope; // ready
    Lease lease; // registered
    Offer offer; // offer
};

// The page's records.
struct Heartbeat {
    std::string orvik_id;
    std::string generation;
    std::vector<std::string> classes;
};

struct Guard {
    std::uint64_t context_revision { 0 };
    std::string delivery_id;
    std::string generation;
};

struct Decision {
    Guard guard;
    std::string reason, detail_level, title, subtitle, body, surface, notification_id, group_id, replace_id;
};

struct DecisionContext {
    std::string id, category, conversation_key;
    bool push { false };
    std::string reason, permission;
    bool focused { false };
    bool operator==(DecisionContext const&) const = default;
};

struct ContextUpdate {
    std::string delivery_id;
    std::string generation;
    RuntimeScope scope;
    std::uint64_t sequence { 0 };
    std::uint64_t native_epoch { 0 };
    DecisionContext snapshot;
};

std::expected<RuntimeScope, std::string> read_scope(Json const& value);
std::expected<Heartbeat, std::string> read_heartbeat(Json const& value);
std::expected<std::vector<Heartbeat>, std::string> read_heartbeats(Json const& value);
std::expected<Guard, std::string> read_guard(Json const& value);
std::expected<Decision, std::string> read_decision(Json const& value);
std::expected<ContextUpdate, std::string> read_context_update(Json const& value);
std::expected<Offer, std::string> read_offer(Json const& value);
// One response line, its line feed included or not.
std::expected<Response, std::string> parse_response(std::string_view line);

// The longest line either side writes or reads, its line feed included.
inline constexpr std::size_t kMaxLine = 65'536;
// A record's line: its compact JSON and "\n"; nothing when the JSON is
// 65,536 bytes or longer (the line would pass the limit).
std::optional<std::string> frame_line(Json const& record);
// A received line counts when it is 1 to 65,536 bytes and ends in "\n";
// anything longer is refused before it is parsed.
bool line_in_bounds(std::string_view line);

Json to_json(RuntimeScope const& scope);
Json to_json(Offer const& offer);
Json to_json(Outcome const& outcome);
Json to_json(Lease const& lease);

// Writes a response as the daemon does (tag first, then the variant's
// members); for the stand-in.
Json ready_response(RuntimeScope const& scope, std::uint8_t version = 1);
Json lease_response(Lease const& lease);
Json offer_response(Offer const& offer);
Json bare_response(char const* status); // idle, accepted, rejected, unavailable

// The request lines the desktop writes, as JSON objects tagged by `op`.
// The first line a native client writes. It never carries a proof:
// {"artifact_proof":null}.
struct NativeHello {
    std::nullptr_t artifact_proof { nullptr };
};
Json to_json(NativeHello const& hello);
Json register_request(RuntimeScope const& scope, std::string const& generation,
                      std::vector<std::string> const& classes);
// renew, next and release carry only the scope and the generation. A
// "complete" carries its outcome under `result`.
Json scoped_request(char const* op, RuntimeScope const& scope, std::string const& generation);
Json complete_request(RuntimeScope const& scope, std::string const& generation, std::string const& delivery_id,
                      Outcome const& outcome);

}
