/*
 * Creates a room and invites a contact through one blocking daemon call each. Both works resolve
 * the orvik first, then check and trim the caller's texts, so a blank value is refused before the
 * daemon is asked. A creation must then pass the proof in group_created_id, while an invitation's
 * answer is only repacked. Errors travel back as ready sentences in the expected's error side.
 */
#include "features/groups/group_create.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"

namespace quillmere::features::groups {

std::expected<Json, std::string> group_create_args(std::string const& name,
                                                   std::optional<std::string> const& description)
{
    auto trimmed = daemon_link::trim_unicode(name);
    if (trimmed.empty())
        return std::unexpected(std::string(kNameTheGroupFirst));
    Json arguments = Json::object();
    arguments["name"] = std::string(trimmed);
    // A blank description is left out just like a missing one, so the daemon is not sent an empty
    // text.
    if (description)
        if (auto text = daemon_link::trim_unicode(*description); !text.empty())
            arguments["description"] = std::string(text);
    return arguments;
}

std::expected<std::string, std::string> group_created_id(Json const& answer)
{
    // Only the exact word and a real id prove the room exists; a near word
    // or an id of another type is a creation we cannot stand behind.
    auto id = plain_text(answer, "group_id");
    if (plain_text(answer, "status") != "created" || id.empty())
        return std::unexpected(std::string(kGroupNotCreated));
    return id;
}

Json group_invite_answer(std::string const& orvik_id, std::string const& group_id, std::string const& contact_id,
                         Json const& result)
{
    Json answer = Json::object();
    answer["orvik_id"] = orvik_id;
    answer["group_id"] = group_id;
    answer["contact_id"] = contact_id;
    // These keys are lifted out for easy reading; the full answer goes along below, so a key not
    // listed here is still within reach.
    for (auto key : { "status", "invitation_state", "terminal", "updated_at", "expires_at", "proposal_id", "note" })
        answer[key] = copied(result, key);
    answer["result"] = result;
    return answer;
}

std::expected<Json, std::string> group_create(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                              std::string const& name, std::optional<std::string> const& description)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto arguments = group_create_args(name, description);
    if (!arguments)
        return std::unexpected(arguments.error());
    auto result = daemon_link::daemon_tool_call(orvik->record, "group_create", *arguments, kCreateLimit);
    if (!result)
        return std::unexpected(result.error());
    // A call that succeeded is not enough: an answer such as status "pending" with an id still
    // ends as not created.
    auto group_id = group_created_id(*result);
    if (!group_id)
        return std::unexpected(group_id.error());
    conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    Json answer = Json::object();
    answer["status"] = "created";
    answer["orvik_id"] = orvik->orvik_id;
    // The id is a string of its own, so moving the answer on the next line does not touch it.
    answer["group_id"] = std::move(*group_id);
    answer["result"] = std::move(*result);
    return answer;
}

std::expected<Json, std::string> group_invite(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                              std::string const& group_id, std::string const& contact_id)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    // From here on the checked id and the trimmed contact are used, both in the call and in the
    // answer, so the caller gets back what was really sent.
    auto room = group_id_arg(group_id);
    if (!room)
        return std::unexpected(room.error());
    std::string contact(daemon_link::trim_unicode(contact_id));
    if (contact.empty())
        return std::unexpected(std::string(kPickAContactFirst));
    Json arguments = Json::object();
    arguments["group_id"] = *room;
    arguments["contact_id"] = contact;
    auto result = daemon_link::daemon_tool_call(orvik->record, "group_invite", arguments, kInviteLimit);
    if (!result)
        return std::unexpected(result.error());
    // No status is judged here: an answer in which the daemon turns the invitation down in words
    // still returns as a success.
    return group_invite_answer(orvik->orvik_id, *room, contact, *result);
}

}
