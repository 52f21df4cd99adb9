/*
 * Posts a message into a room through an orvik's daemon and asks how its delivery is going. Both
 * entry points resolve the orvik first, then build the tool arguments with a helper that can
 * refuse the input, and only then call the daemon. group_send also has group_send_broadcast_id
 * judge the reply before it empties the shared conversation summaries cache. The status read
 * changes no cache and returns the daemon's object with the orvik's id added.
 */
#include "features/groups/group_send.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"

#include <algorithm>

namespace quillmere::features::groups {

namespace {

// An absent value and a blank one both become empty text, so callers have a single case to test.
std::string trimmed_or_empty(std::optional<std::string> const& text)
{
    return text ? std::string(daemon_link::trim_unicode(*text)) : std::string();
}

}

std::expected<Json, std::string> group_send_args(std::string const& group_id, std::string const& body,
                                                 std::vector<std::string> const& mention_targets)
{
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    auto text = daemon_link::trim_unicode(body);
    // Blank text is refused before any call is made, and so is text of nothing but whitespace,
    // because the test follows the trim.
    if (text.empty())
        return std::unexpected(std::string(kTypeMessageFirst));
    std::vector<std::string> taken;
    Json targets = Json::array();
    for (auto const& target : mention_targets) {
        std::string id(daemon_link::trim_unicode(target));
        // Targets are compared after trimming, so " a", "a", "" and "b" become a and b. The linear
        // search keeps the order of first mention.
        if (id.empty() || std::find(taken.begin(), taken.end(), id) != taken.end())
            continue;
        // The copy into taken has to come before the next line moves id away.
        taken.push_back(id);
        targets.push_back(Json { { "contact_id", std::move(id) } });
    }
    Json arguments = Json::object();
    arguments["group_id"] = std::move(*checked);
    arguments["text"] = std::string(text);
    arguments["mention_targets"] = std::move(targets);
    return arguments;
}

// Acceptance takes both the exact status and a broadcast id. An "accepted" reply without an id is
// treated as a failure, since its delivery could not be looked up later.
std::expected<std::string, std::string> group_send_broadcast_id(Json const& answer)
{
    auto id = plain_text(answer, "broadcast_id");
    if (plain_text(answer, "status") == "accepted" && !id.empty())
        return id;
    auto message = plain_text(answer, "message");
    return std::unexpected(message.empty() ? std::string(kSendNotAccepted) : message);
}

std::expected<Json, std::string> group_broadcast_status_args(std::optional<std::string> const& broadcast_id,
                                                             std::optional<std::string> const& group_id)
{
    Json arguments = Json::object();
    arguments["include_members"] = true;
    // Blank counts as not given: a broadcast id of "  " with room "g" asks by room. When both are
    // filled in, the room is not sent at all.
    if (auto id = trimmed_or_empty(broadcast_id); !id.empty())
        arguments["broadcast_id"] = std::move(id);
    else if (auto room = trimmed_or_empty(group_id); !room.empty())
        arguments["group_id"] = std::move(room);
    else
        return std::unexpected(std::string(kChooseMessageToCheck));
    return arguments;
}

std::expected<Json, std::string> group_send(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                            std::string const& group_id, std::string const& body,
                                            std::vector<std::string> const& mention_targets)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto arguments = group_send_args(group_id, body, mention_targets);
    if (!arguments)
        return std::unexpected(arguments.error());
    auto result = daemon_link::daemon_tool_call(orvik->record, "group_send", *arguments, kSendLimit);
    if (!result)
        return std::unexpected(result.error());
    auto broadcast_id = group_send_broadcast_id(*result);
    if (!broadcast_id)
        return std::unexpected(broadcast_id.error());
    // Only an accepted send changes the room's conversation, so only it makes
    // the next summaries read go back to the daemons.
    conversations::CONVERSATION_SUMMARIES_CACHE().empty();
    Json answer = Json::object();
    answer["status"] = "accepted";
    answer["orvik_id"] = orvik->orvik_id;
    // This is the id that passed the check and went to the daemon, which may differ from the
    // caller's text.
    answer["group_id"] = (*arguments)["group_id"];
    answer["broadcast_id"] = std::move(*broadcast_id);
    // The recipients have to be read before the next line moves the result into the answer.
    answer["recipients"] = copied(*result, "recipients");
    answer["result"] = std::move(*result);
    return answer;
}

std::expected<Json, std::string> group_broadcast_status(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                        std::optional<std::string> const& broadcast_id,
                                                        std::optional<std::string> const& group_id)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto arguments = group_broadcast_status_args(broadcast_id, group_id);
    if (!arguments)
        return std::unexpected(arguments.error());
    // This call reports failures as a structured error rather than plain text, which lets the next
    // step tell a payload that is no object from other failures.
    auto status = daemon_link::daemon_read_tool_call(orvik->record, "group_broadcast_status", *arguments, kRoomReadLimit);
    // A delivery answer that is no object is this read's own case; every
    // other failure is the tool call's text.
    if (!status && daemon_link::daemon_tool_payload_not_object(status.error(), "group_broadcast_status"))
        return std::unexpected(std::string(kDeliveryNotReadable));
    if (!status)
        return std::unexpected(std::move(status.error().legacy_message));
    // A call can succeed and still carry something that is no object. Adding a key to an array or
    // a string would throw, so it is refused first.
    if (!status->is_object())
        return std::unexpected(std::string(kDeliveryNotReadable));
    (*status)["orvik_id"] = orvik->orvik_id;
    return std::move(*status);
}

}
