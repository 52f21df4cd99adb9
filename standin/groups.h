#pragma once
// The stand-in's group rooms. All stand-ins of one test share one world
// file, "groups.json" in the control folder, so a room carried by two
// orviks is the same room for both:
//   { "rooms": [ <room>, ... ], "membership_states": <any>,
//     "broadcast_reads": <reads before a new broadcast completes, default 1> }
// A room is any object with "group_id"; these members are the stand-in's
// own and never shown as room fields:
//   "carriers": orvik ids that are members (group_list "groups"),
//   "invited": orvik ids invited (group_list "invited_groups"); such an
//       orvik's group_members answers its standing, no roster),
//   "invited_as": orvik id -> members laid over that orvik's invited row and
//       standing ("membership_state", "invited_by", "expires_at", "message"),
//   "members", "invitations": answered by group_members with the room's
//       "lifecycle_state", "disbanded_at_ms", "membership_state", "message";
//   "settings": answered whole by group_settings;
//   "history": entries newest first, paged by group_history with "limit"
//       (default 50) and the cursor "c<offset>";
//   "votes": answered by group_vote_list with "limit";
//   "broadcasts": records answered by group_broadcast_status (with their
//       own "members" when seeded, else one per roster member); one in
//       "in_progress" with "reads_left" turns "completed" on the read that
//       spends it (all sent, none pending), or ends as the room's
//       "broadcast_end" says (laid over the completed record: "state",
//       "sent", "failed", "failures" with "reason_code" and
//       "resets_at_unix_secs", ...);
//   "invite_states": the invitation states group_invite hands out in turn.
//   "roles": orvik id -> "owner", "admin" or "member" (default "member"),
//       that orvik's signed seat in the settings' metadata block;
//   "leave": laid over a confirmed leave's answer ("leave_state",
//       "owner_display_name", "owner_device_sync_state", "note"; a null
//       "leave_state" answers status "awaiting_owner" without one);
//   "metadata_acceptance": "applied" (default) or "awaiting_owner", how the
//       room details routes answer;
//   "disband_ttl_secs": how long a disband confirmation stays open (600).
// The room's details are its "name", "announcement", "announcement_state"
// and "revision"; "join_mode" defaults to "invite_only".
// group_create adds a room carried by the creating orvik alone, its owner.
// group_send adds an outgoing entry whose message_id is the new broadcast's
// id; an entry with "sender_orvik" is outgoing to that orvik alone and
// incoming, from "self-<orvik>", to every other carrier. An orvik that is
// not a carrier of the room is refused.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

namespace quillmere::standin {

using common::Json;

struct GroupToolAnswer {
    Json payload;
    bool is_error { false }; // the payload is then the refusal's text
};

// The answer of a group tool, or nothing when `tool` is none of them.
std::optional<GroupToolAnswer> group_tool(std::string const& orvik, std::string const& tool, Json const& arguments);

// The two-turn group tools. group_leave and group_disband park a pending
// confirmation in the orvik's data folder (the daemon that opened it is the
// only one that can answer it); "confirm" of such a pending takes only the
// words that fit its tool. Nothing when the call is not one of these or the
// pending is not a group pending.
std::optional<GroupToolAnswer> group_two_turn_tool(std::filesystem::path const& data_dir, std::string const& orvik,
                                                   std::string const& tool, Json const& arguments);

// Whether `word` answers a pending opened by `tool`: "leave" a leave,
// "disband" or "cancel" a disband, "yes" a group file download.
bool group_confirm_word_fits(std::string const& tool, std::string const& word);

// Parks a group pending for `tool` with the call's arguments and `extra`
// members kept beside them; answers its id.
std::string park_group_pending(std::filesystem::path const& data_dir, std::string const& tool, Json const& arguments,
                               Json const& extra = Json::object());

// POST /api/v1/tool/group_rename, group_announcement_set and
// group_announcement_clear; true when the route was one of them and answered.
bool group_tool_route(int fd, std::string const& orvik, std::string_view method, std::string_view path,
                      std::string_view body);

}
