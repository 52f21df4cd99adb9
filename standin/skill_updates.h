#pragma once
// The stand-in's skill subscriptions and skill updates. Each orvik's data
// folder may hold two seed files:
//   "skill-subscriptions.json": {"scope": <text>?, "subscriptions": [<row>, ...]}
//   "skill-updates.json":       {"updates": [<row>, ...]}
// with rows as the daemon's tools and owner routes give them.
//
// Tools: skill_subscribe_list answers the seed file as it stands (so a seed
// may use "rows" instead of "subscriptions"); skill_subscribe_revoke marks
// the subscription "revoked" and can no longer stop it, answering
// {"status":"revoked","subscription_id"}; an unknown id is refused.
// Routes: POST /api/v1/skill/updates with {"status": "all"|"held",
// "limit": n} (no status: held only; no limit: 50) answers {count,
// held_count, updates}; POST /api/v1/skill/updates/decide with {update_id,
// decision} installs or skips a held update and answers {status, update_id,
// message}. An update that failed its checks is refused with 409; an
// unknown one with 404.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

std::optional<common::Json> skill_subscription_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                                    common::Json const& arguments);

// True when the route is a skill update route and its answer was written.
bool skill_update_route(int fd, std::filesystem::path const& data_dir, std::string_view method, std::string_view path,
                        std::string_view body);

}
