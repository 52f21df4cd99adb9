#pragma once
// What start-up and exit ask of the linked-devices side (the pairing-code
// image scheme, the shutdown of the account bridge), and the account bridge
// itself: the online account is only ever reached through a helper child,
// the daemon executable run with "official-account" "desktop-bridge", one
// JSON request line and one JSON reply line per operation.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmere::features::devices {

namespace official_account {

using common::Json;

// The error answer: {"error": ServiceError with both times null}, plus
// "close_outcome": "unknown" when `close_unknown` is set.
Json error(std::string_view code, bool close_unknown = false);

// Overwrites every string inside the value with zero bytes and empties it.
void scrub(Json& value);

// One exchange with the helper for the page's `desktop_official_account`:
// the success value, or the error value, both as the page receives them.
// Runs on the calling thread (a blocking worker) for up to about 30 s once
// it holds the helper; a second call meanwhile answers `rate_limited`. The
// helper's own thread writes the request line and reads the reply; the two
// meet only through two channels of one line each.
std::expected<Json, Json> request(std::string const& operation, Json input);

// The daemon's local entitlement facts as the page may see them, keys in
// this order: `state` ("guest", "member", "unknown" or "none"; anything else
// "unknown"), `turn_relay`, `relay_file_fallback`, `guest_service_open`
// (booleans, else null), `daily_send_limit_bytes`, `resets_at_unix_secs`,
// `read_at_unix_secs` (non-negative integers, else null) and `next_step`
// (the text trimmed when 1 to 600 bytes without control characters, else
// null). Every other key of the answer is left behind. Never fails.
Json entitlement_view(Json const& answer);

// Where the helper's executable is: the daemon beside the application.
// Tests point it at the stand-in.
void set_helper_locator(std::function<std::optional<std::filesystem::path>()> locator);

// How long a request waits for its reply before the helper is given up
// (30 s); tests shorten it.
void set_reply_wait(std::chrono::milliseconds wait);

// Ends the helper when one runs; called once at exit.
void shutdown();

}

}
