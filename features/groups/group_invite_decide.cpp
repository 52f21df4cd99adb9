/*
 * Answers an invitation in one of two ways after the same two checks, first the orvik's row and
 * then the group id. A decline hands the row to the two-turn leave and reports its note. An accept
 * makes a single group_list call, sorts the answer into a standing and turns that standing into
 * either a payload or a fixed sentence. Every failure leaves as plain text, so the caller gets
 * either an object with a status or one message.
 */
#include "features/groups/group_invite_decide.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_frame.h"
#include "features/groups/group_leave.h"
#include "features/groups/group_rooms.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

namespace quillmere::features::groups {

namespace {

using namespace std::chrono_literals;

constexpr char kChooseDecision[] = "Choose accept or decline.";
constexpr char kInviteExpired[] = "That invitation expired before you joined — ask the group owner to invite you again.";
constexpr char kInviteGone[] = "That group invitation is no longer available.";
constexpr char kNotDeclined[] = "The group invitation couldn't be declined — please try again.";
constexpr char kInvitedNote[] = "This room opens once the group owner's device confirms. Nothing more is needed from you.";

// A missing member, one that is not a list, or an answer that is not an object gives no rows, so a
// malformed answer ends as Missing and not as an error.
Json rows_of(Json const& answer, char const* key)
{
    Json list = answer.is_object() && answer.contains(key) && answer[key].is_array() ? answer[key] : Json::array();
    return normalize_group_rows_from(list);
}

}

GroupAcceptStanding group_accept_standing(Json const& group_list_answer, std::string const& group_id)
{
    // Membership is looked up first: a room found in both lists counts as Member, even if its
    // invited row says invitation_expired.
    for (auto const& row : rows_of(group_list_answer, "groups"))
        if (common::string_at(row, "group_id") == group_id)
            return GroupAcceptStanding::Member;
    for (auto const& row : rows_of(group_list_answer, "invited_groups"))
        if (common::string_at(row, "group_id") == group_id)
            return common::string_at(row, "membership_state") == "invitation_expired" ? GroupAcceptStanding::Expired
                                                                                      : GroupAcceptStanding::Invited;
    return GroupAcceptStanding::Missing;
}

std::expected<Json, std::string> group_invite_decide(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                     std::string const& group_id, std::string const& decision)
{
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(row.error());
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    Json out = Json::object();
    if (decision == "decline") {
        // Both leave turns run inside this call. A failed call comes back with its own text, and
        // kNotDeclined stands in when the daemon answers without an accepted leave.
        auto note = group_leave_request_blocking(*row, *checked, kNotDeclined);
        if (!note)
            return std::unexpected(note.error());
        conversations::CONVERSATION_SUMMARIES_CACHE().empty();
        out["status"] = "leave_requested";
        out["orvik_id"] = row->orvik_id;
        out["group_id"] = *checked;
        out["note"] = *note;
        return out;
    }
    // Compared exactly, so "Accept" or an empty text is refused here, before the daemon is asked
    // for anything.
    if (decision != "accept")
        return std::unexpected(std::string(kChooseDecision));
    auto record = daemon_link::registry_record_for_projection_bot(*row);
    auto listed = daemon_link::daemon_tool_call(record, "group_list", Json::object(), 8s);
    if (!listed)
        return std::unexpected(listed.error());
    switch (group_accept_standing(*listed, *checked)) {
    case GroupAcceptStanding::Member:
        out["status"] = "accepted";
        out["orvik_id"] = row->orvik_id;
        out["group_id"] = *checked;
        out["membership_state"] = "member";
        return out;
    case GroupAcceptStanding::Invited:
        out["status"] = "invited";
        out["orvik_id"] = row->orvik_id;
        out["group_id"] = *checked;
        out["membership_state"] = "invited";
        out["note"] = kInvitedNote;
        return out;
    case GroupAcceptStanding::Expired:
        return std::unexpected(std::string(kInviteExpired));
    case GroupAcceptStanding::Missing:
        break;
    }
    // Reached only from Missing: neither list had a row with this group id.
    return std::unexpected(std::string(kInviteGone));
}

}
