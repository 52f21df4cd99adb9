#pragma once
// Sending as an orvik: the owner's words go to one contact under the
// orvik's name through its daemon's `message_send`. Two outcomes are
// answers: queued (`sent`) and refused because the daily sending allowance
// is used up (`not_sent`, with when it resets); every other problem is a
// failure text.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::conversations {

using common::Json;

inline constexpr std::chrono::milliseconds kSendToolLimit { 12000 };
// The official feedback line keeps and retries its own messages; it is
// never sent to through this path.
inline constexpr char kFeedbackLineContactId[] = "feedback-agent";

struct SendAsRequest {
    std::string orvik_id;
    std::string contact_id;
    std::string body;
    std::optional<std::string> idempotency_key;
};

// The `message_send` arguments: trimmed contact and text, and the trimmed
// key only when one is left.
Json send_as_tool_arguments(std::string const& contact_id, std::string const& text,
                            std::optional<std::string> const& idempotency_key);

// The answer to the tool's unwrapped answer: `sent` with the payload, the
// `not_sent` refusal, or the failure's own text.
std::expected<Json, std::string> send_as_outcome(Json const& rpc_answer, std::string const& orvik_id,
                                                 std::string const& contact_id);

// The blocking work of desktop_send_as; empties the summaries cache after
// a `sent` answer.
std::expected<Json, std::string> send_as_blocking(daemon_link::ProjectionLive& live, SendAsRequest const& request);

}
