#pragma once
// The owner's answer to an invitation one of their orviks received. The
// daemon has already taken the invitation in; only the group owner's device
// still has to commit it. So accept sends nothing and reads back where the
// orvik stands, while decline is the two-turn leave run to its end.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <expected>
#include <string>

namespace quillmere::features::groups {

using common::Json;

enum class GroupAcceptStanding { Member, Invited, Expired, Missing };

// Where the orvik stands in the room, from a group_list answer.
GroupAcceptStanding group_accept_standing(Json const& group_list_answer, std::string const& group_id);

// The blocking work of desktop_group_invite_decide; `decision` is compared
// exactly ("accept" or "decline").
std::expected<Json, std::string> group_invite_decide(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                     std::string const& group_id, std::string const& decision);

}
