/*
 * Reads rooms, members and settings from an orvik's daemon and shapes the answers for the page.
 * read_tool and room_read resolve the orvik and make the tool call; room_read also checks the room
 * id and starts the answer with both ids. List rows then pass through rows_from, which builds a
 * fresh row and afterwards decides whether to keep it. Settings skip that step and are handed on
 * whole. An error from any step is returned unchanged, and nothing is cached here.
 */
#include "features/groups/group_rooms.h"
#include "features/groups/group_frame.h"
#include "daemon_link/tool_call.h"

namespace quillmere::features::groups {

namespace {

// Every key is written whatever the daemon's row holds, and text_set relies on that when it looks
// up group_id in the result.
Json group_row(Json const& row)
{
    Json out = Json::object();
    out["group_id"] = plain_text(row, "group_id");
    out["name"] = non_blank_text(row, "name");
    for (auto key : { "description", "avatar_emoji", "max_members" })
        out[key] = copied(row, key);
    out["lifecycle_state"] = non_blank_text(row, "lifecycle_state");
    for (auto key : { "disbanded_at_ms", "membership_state", "invited_by", "invited_by_quillmere_id", "invited_at",
                      "expires_at" })
        out[key] = copied(row, key);
    return out;
}

// The second key is read only when the first yields no text: an empty quillmere_id beside a
// contact_id of "c7" gives "c7".
std::string first_non_blank(Json const& row, std::string_view first, std::string_view second)
{
    auto text = non_blank_text(row, first);
    return text.empty() ? non_blank_text(row, second) : text;
}

// The id may arrive under either of two keys. It is settled here, before the filter in
// normalize_group_member_rows looks at quillmere_id, so a row with just a contact_id is kept.
Json member_row(Json const& row)
{
    Json out = Json::object();
    out["quillmere_id"] = first_non_blank(row, "quillmere_id", "contact_id");
    out["local_contact_id"] = first_non_blank(row, "local_contact_id", "localContactId");
    out["display_name"] = non_blank_text(row, "display_name");
    out["role"] = non_blank_text(row, "role");
    auto self = copied(row, "is_self");
    // Only a JSON true counts; 1 or "true" becomes false. The type test has to come first, since
    // get<bool> throws on another type.
    out["is_self"] = self.is_boolean() && self.get<bool>();
    out["joined_at"] = copied(row, "joined_at");
    return out;
}

// Unlike in a member row, contact_id and quillmere_id stay apart with no fallback between them,
// which is why the filter for invitations accepts either one.
Json invitation_row(Json const& row)
{
    Json out = Json::object();
    for (auto key : { "proposal_id", "contact_id", "quillmere_id", "display_name", "state" })
        out[key] = non_blank_text(row, key);
    auto terminal = copied(row, "terminal");
    out["terminal"] = terminal.is_boolean() && terminal.get<bool>();
    out["updated_at"] = copied(row, "updated_at");
    out["expires_at"] = copied(row, "expires_at");
    out["reason"] = non_blank_text(row, "reason");
    return out;
}

// Keep sees the built row, not the daemon's, so a filter can count on the keys and types the
// builder wrote. Input that is not an array gives an empty array rather than an error.
template<typename Build, typename Keep>
Json rows_from(Json const& rows, Build build, Keep keep)
{
    Json out = Json::array();
    if (!rows.is_array())
        return out;
    for (auto const& row : rows) {
        auto built = build(row);
        if (keep(built))
            out.push_back(std::move(built));
    }
    return out;
}

// Meant for rows from the builders above: the key must be present and hold a string. get_ref
// throws on another type, and a const lookup of an absent key is not allowed.
bool text_set(Json const& row, char const* key) { return !row[key].get_ref<std::string const&>().empty(); }

// The one tool call of a room read, addressed to the orvik's daemon.
std::expected<std::pair<std::string, Json>, std::string> read_tool(daemon_link::ProjectionLive& live,
                                                                     std::string const& orvik_id, char const* tool,
                                                                     Json const& arguments)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto payload = daemon_link::daemon_tool_call(orvik->record, tool, arguments, kRoomReadLimit);
    if (!payload)
        return std::unexpected(payload.error());
    // The id handed back is the one from the resolved orvik, not the caller's text, and group_list
    // puts it in its answer.
    return std::pair(orvik->orvik_id, std::move(*payload));
}

// The read of one room: the orvik first, then the room's id, then the tool
// with the checked id; answers the answer's first two members and the payload.
std::expected<std::pair<Json, Json>, std::string> room_read(daemon_link::ProjectionLive& live,
                                                            std::string const& orvik_id, std::string const& group_id,
                                                            char const* tool)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    auto payload = daemon_link::daemon_tool_call(orvik->record, tool, Json { { "group_id", *checked } }, kRoomReadLimit);
    if (!payload)
        return std::unexpected(payload.error());
    // The head carries the checked id that was also sent to the tool, so the answer names the room
    // that was really asked about. Callers add their own members to this object.
    Json head = Json::object();
    head["orvik_id"] = orvik->orvik_id;
    head["group_id"] = *checked;
    return std::pair(std::move(head), std::move(*payload));
}

}

Json normalize_group_rows_from(Json const& rows)
{
    return rows_from(rows, group_row, [](Json const& row) { return text_set(row, "group_id"); });
}

Json normalize_group_member_rows(Json const& rows)
{
    return rows_from(rows, member_row, [](Json const& row) { return text_set(row, "quillmere_id"); });
}

Json normalize_group_invitation_rows(Json const& rows)
{
    // An invitation with quillmere_id "q1", no contact_id and state "pending" is kept; without a
    // state it is dropped, whatever ids it has.
    return rows_from(rows, invitation_row, [](Json const& row) {
        return (text_set(row, "contact_id") || text_set(row, "quillmere_id")) && text_set(row, "state");
    });
}

std::expected<Json, std::string> group_list(daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    auto read = read_tool(live, orvik_id, "group_list", Json::object());
    if (!read)
        return std::unexpected(read.error());
    auto const& payload = read->second;
    Json answer = Json::object();
    answer["orvik_id"] = read->first;
    // Joined rooms and invitations go through the same builder, so both lists have the same keys
    // and both drop rows without a group id.
    answer["groups"] = normalize_group_rows_from(copied(payload, "groups"));
    answer["invited_groups"] = normalize_group_rows_from(copied(payload, "invited_groups"));
    answer["membership_states"] = copied(payload, "membership_states");
    return answer;
}

std::expected<Json, std::string> group_members(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                               std::string const& group_id)
{
    auto read = room_read(live, orvik_id, group_id, "group_members");
    if (!read)
        return std::unexpected(read.error());
    // Both names refer into read, so the members below are added straight to the head that
    // room_read built.
    auto& [answer, payload] = *read;
    answer["members"] = normalize_group_member_rows(copied(payload, "members"));
    answer["invitations"] = normalize_group_invitation_rows(copied(payload, "invitations"));
    answer["invitation_states"] = copied(payload, "invitation_states");
    answer["lifecycle_state"] = non_blank_text(payload, "lifecycle_state");
    answer["disbanded_at_ms"] = copied(payload, "disbanded_at_ms");
    answer["membership_state"] = non_blank_text(payload, "membership_state");
    // The daemon's general "message" is renamed here, so the page finds it beside the membership
    // state.
    answer["membership_message"] = non_blank_text(payload, "message");
    for (auto key : { "invited_by", "invited_at", "expires_at" })
        answer[key] = copied(payload, key);
    // The move is needed because answer is a binding into read, not a local variable; a plain
    // return would copy the whole object.
    return std::move(answer);
}

std::expected<Json, std::string> group_settings(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                std::string const& group_id)
{
    auto read = room_read(live, orvik_id, group_id, "group_settings");
    if (!read)
        return std::unexpected(read.error());
    // The payload goes in as it came, with no fixed keys, so readers of the settings have to allow
    // for what the daemon left out.
    read->first["settings"] = std::move(read->second);
    return std::move(read->first);
}

}
