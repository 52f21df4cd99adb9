#pragma once
// Exact reads: whether an orvik's daemon keeps them (its read state) and
// recording one, a fixed set of items under the daemon's read-store fence.
// The desktop decides nothing about what is read; it checks the page's
// request strictly, rebuilds it member by member and turns every daemon
// verdict into one of a closed set of typed outcomes.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::conversations {

using common::Json;

// Whether `reason` is one of the refusals the daemon may give.
bool is_read_refusal_reason(std::string_view reason);

// Whether `object` has `key` holding a hex-32 token.
bool hex32_member(Json const& object, char const* key);

// {"status":"refused","reason":reason}.
Json read_exact_refusal(std::string_view reason);

// The checked view of the daemon's read state; a 404 is the unavailable view.
std::expected<Json, std::string> read_state_view(std::uint16_t status, Json const& answer);

// The daemon body rebuilt from a valid request, or nothing when any rule is
// broken.
std::optional<Json> read_exact_request_body(Json const& request);

// The daemon's data for applied or replayed, a refusal, or a failure text.
std::expected<Json, std::string> read_exact_typed_answer(std::uint16_t status, Json const& answer);

std::expected<Json, std::string> desktop_conversation_read_state_blocking(std::string const& orvik_id);

// {orvik_id, result}. An invalid request is answered as the refusal
// "invalid_request" before the orvik is looked up; an applied or replayed
// read empties the summaries cache.
std::expected<Json, std::string> desktop_conversation_read_exact_blocking(std::string const& orvik_id,
                                                                          Json const& request);

}
