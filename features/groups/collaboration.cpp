/*
 * Builds the JSON bodies of the owner's collaboration commands and passes a finished body on to
 * the focus owner route. The builders move their arguments into a new object and share no state,
 * so they can be called in any order. The caller pairs a body with its route, and nothing here
 * checks that the two belong together.
 */
#include "features/groups/collaboration.h"
#include "daemon_link/registry.h"

namespace quillmere::features::groups {

using common::Json;

Json collaboration_read_body(Json origin, Json action)
{
    Json body = Json::object();
    body["origin"] = std::move(origin);
    body["action"] = std::move(action);
    return body;
}

Json collaboration_action_body(Json origin, Json action, std::string request_id, std::optional<std::string> name)
{
    Json body = collaboration_read_body(std::move(origin), std::move(action));
    body["request_id"] = std::move(request_id);
    // Without a name the key is left out, not sent as null; an empty name is still sent.
    if (name)
        body["name"] = std::move(*name);
    return body;
}

Json collaboration_continue_body(Json origin, std::string task_id, std::string expected_episode, std::string request_id,
                                 std::optional<std::string> note)
{
    Json body = Json::object();
    body["origin"] = std::move(origin);
    body["task_id"] = std::move(task_id);
    body["expected_episode"] = std::move(expected_episode);
    body["request_id"] = std::move(request_id);
    if (note)
        body["note"] = std::move(*note);
    return body;
}

Json collaboration_proposal_start_body(std::string proposal_id, std::vector<std::string> member_refs)
{
    Json body = Json::object();
    body["proposal_id"] = std::move(proposal_id);
    // Set before the loop so that an empty member_refs still sends an empty array and not a body
    // without the key.
    body["member_refs"] = Json::array();
    for (auto& ref : member_refs)
        body["member_refs"].push_back(std::move(ref));
    return body;
}

Json collaboration_proposal_dismiss_body(std::string proposal_id)
{
    Json body = Json::object();
    body["proposal_id"] = std::move(proposal_id);
    return body;
}

Json collaboration_own_orvik_accept_body(std::string task_id, std::string from_orvik)
{
    Json body = Json::object();
    body["task_id"] = std::move(task_id);
    body["from_orvik"] = std::move(from_orvik);
    return body;
}

std::expected<Json, std::string> collaboration_write(std::string const& orvik_id, std::string const& route,
                                                     Json const& body)
{
    return focus::focus_owner_write(orvik_id, route, body);
}

}
