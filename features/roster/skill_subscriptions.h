#pragma once
// The skills an orvik follows from its contacts: the daemon keeps the
// subscriptions; the desktop reads them into fixed rows and asks the daemon
// to stop one. The installed skill stays as it is; only later versions stop
// arriving.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <expected>
#include <string>

namespace quillmere::features::roster {

inline constexpr char const* kPickSubscriptionFirst = "Pick a skill to stop updates for first.";
inline constexpr std::chrono::seconds kSubscriptionListLimit { 8 };
inline constexpr std::chrono::seconds kSubscriptionRevokeLimit { 12 };

// One subscription row, eleven keys in a fixed order.
common::Json skill_subscription_row(common::Json const& element);
// The rows of a list, in order, without those whose id comes out empty.
common::Json normalize_skill_subscription_rows(common::Json const& list);

// desktop_skill_subscriptions: {orvik_id, scope, subscriptions}.
std::expected<common::Json, std::string> desktop_skill_subscriptions(daemon_link::ProjectionLive& live,
                                                                     std::string const& orvik_id);
// desktop_skill_subscribe_revoke: {orvik_id, subscription_id, result}. The
// orvik is resolved before the subscription id is looked at.
std::expected<common::Json, std::string> desktop_skill_subscribe_revoke(daemon_link::ProjectionLive& live,
                                                                        std::string const& orvik_id,
                                                                        std::string const& subscription_id);

}
