#pragma once
// The official feedback line: the service contact `feedback-agent` that an
// orvik's daemon plants on request, and the daemon's durable receipts behind
// it. The desktop only files, re-arms and reads back; the daemon keeps the
// words, retries and decides each receipt's state. A send tells three things
// apart for the page: the daemon answered with a receipt, it answered and
// refused, or the answer was lost (which may still have filed the words).

#include "common/json.h"
#include "daemon_link/projection_state.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::string_view kFeedbackContactId = "feedback-agent";
inline constexpr std::chrono::seconds kFeedbackSendLimit { 12 };
inline constexpr std::chrono::seconds kFeedbackStatusLimit { 8 };
inline constexpr std::chrono::seconds kFeedbackContactAddLimit { 12 };
inline constexpr std::chrono::seconds kFeedbackContactCheckLimit { 8 };
inline constexpr int kFeedbackRecentListSize = 20;

// The page's optional arguments as decoded; each counts only when it holds
// more than Unicode white space, and is then used trimmed.
struct FeedbackIds {
    std::optional<std::string> receipt_id;
    std::optional<std::string> client_operation_id;
};

// {outcome, receipt | error, orvik_id, contact_id}, or the failure of the
// orvik lookup or of blank words (no daemon call then).
std::expected<Json, std::string> desktop_feedback_send_blocking(daemon_link::ProjectionLive& live,
                                                                std::string const& orvik_id,
                                                                std::optional<std::string> const& text,
                                                                FeedbackIds const& ids);

// {orvik_id, contact_id, receipt}: one receipt, one act, or the recent list.
std::expected<Json, std::string> desktop_feedback_status_blocking(daemon_link::ProjectionLive& live,
                                                                  std::string const& orvik_id, FeedbackIds const& ids);

// {status "added", orvik_id, contact_id} once the daemon's own contact list
// shows the contact; the add may first start a resting runtime.
std::expected<Json, gateway::RuntimeSurfaceError> desktop_feedback_contact_add_blocking(daemon_link::ProjectionLive& live,
                                                                                        std::string const& orvik_id);

}
