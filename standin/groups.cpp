#include "standin/groups.h"
#include "standin/control.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>

namespace quillmere::standin {

namespace {

constexpr char const* kOwnKeys[] = { "carriers", "invited", "invited_as", "members", "invitations", "settings",
                                     "history", "votes", "broadcasts", "invite_states", "broadcast_end" };

std::filesystem::path world_path() { return control_dir() / "groups.json"; }

Json read_world()
{
    if (auto text = common::read_file(world_path()))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    return Json::object();
}

bool listed(Json const& room, char const* key, std::string const& orvik)
{
    auto found = room.find(key);
    if (found == room.end() || !found->is_array())
        return false;
    return std::find(found->begin(), found->end(), Json(orvik)) != found->end();
}

Json room_fields(Json const& room)
{
    Json out = room;
    for (auto key : kOwnKeys)
        out.erase(key);
    return out;
}

Json* find_room(Json& world, std::string const& group_id)
{
    auto rooms = world.find("rooms");
    if (rooms == world.end() || !rooms->is_array())
        return nullptr;
    for (auto& room : *rooms)
        if (room.is_object() && common::string_at(room, "group_id") == group_id)
            return &room;
    return nullptr;
}

GroupToolAnswer refused(std::string text) { return GroupToolAnswer { Json(std::move(text)), true }; }

Json list_of(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : Json::array();
}

std::size_t limit_of(Json const& arguments, std::size_t fallback)
{
    auto limit = common::integer_at(arguments, "limit");
    return limit && *limit > 0 ? static_cast<std::size_t>(*limit) : fallback;
}

GroupToolAnswer group_list(Json const& world, std::string const& orvik)
{
    Json groups = Json::array();
    Json invited = Json::array();
    for (auto const& room : list_of(world, "rooms")) {
        if (!room.is_object())
            continue;
        if (listed(room, "carriers", orvik))
            groups.push_back(room_fields(room));
        else if (listed(room, "invited", orvik)) {
            auto row = room_fields(room);
            if (auto as = room.find("invited_as"); as != room.end() && as->is_object() && as->contains(orvik)
                && (*as)[orvik].is_object())
                row.update((*as)[orvik]);
            invited.push_back(std::move(row));
        }
    }
    Json payload = Json::object();
    payload["groups"] = std::move(groups);
    payload["invited_groups"] = std::move(invited);
    payload["membership_states"] = world.contains("membership_states") ? world["membership_states"] : Json(nullptr);
    return { payload };
}

// An entry one orvik sent is outgoing only to that orvik; every other
// carrier reads it as a message from a member.
Json as_read_by(Json entry, std::string const& orvik)
{
    auto sender = entry.is_object() ? common::string_at(entry, "sender_orvik") : std::nullopt;
    if (sender && *sender != orvik) {
        entry["direction"] = "incoming";
        entry["sender_quillmere_id"] = "self-" + *sender;
    }
    if (entry.is_object())
        entry.erase("sender_orvik");
    return entry;
}

GroupToolAnswer history_page(Json const& room, Json const& arguments, std::string const& orvik)
{
    auto history = list_of(room, "history");
    std::size_t offset = 0;
    if (auto cursor = common::string_at(arguments, "cursor"); cursor && cursor->starts_with("c"))
        std::from_chars(cursor->data() + 1, cursor->data() + cursor->size(), offset);
    auto limit = limit_of(arguments, 50);
    Json entries = Json::array();
    for (std::size_t i = offset; i < history.size() && entries.size() < limit; ++i)
        entries.push_back(as_read_by(history[i], orvik));
    Json payload = Json::object();
    payload["entries"] = std::move(entries);
    auto next = offset + limit;
    payload["next_cursor"] = next < history.size() ? Json("c" + std::to_string(next)) : Json(nullptr);
    return { payload };
}

GroupToolAnswer send(Json& world, Json& room, std::string const& orvik, Json const& arguments)
{
    auto text = common::string_at(arguments, "text").value_or("");
    if (common::trim(text).empty())
        return refused("A group message needs text.");
    auto id = "bc-" + common::random_hex(6);
    auto now = common::system_clock().unix_ms();
    auto members = list_of(room, "members");
    std::size_t recipients = members.empty() ? 0 : members.size() - 1;

    Json entry = Json::object();
    entry["message_id"] = id;
    entry["direction"] = "outgoing";
    entry["body"] = text;
    entry["content_type"] = "text";
    entry["created_at"] = now;
    entry["delivery_state"] = "in_progress";
    entry["sender_orvik"] = orvik;
    auto history = list_of(room, "history");
    history.insert(history.begin(), entry);
    room["history"] = std::move(history);

    Json broadcast = Json::object();
    broadcast["broadcast_id"] = id;
    broadcast["group_id"] = room["group_id"];
    broadcast["state"] = "in_progress";
    broadcast["recipients"] = recipients;
    broadcast["sent"] = 0;
    broadcast["pending"] = recipients;
    broadcast["started_at"] = now / 1000;
    broadcast["reads_left"] = world.value("broadcast_reads", 1);
    broadcast["mention_targets"] = arguments.contains("mention_targets") ? arguments["mention_targets"] : Json::array();
    if (auto end = room.find("broadcast_end"); end != room.end() && end->is_object())
        broadcast["end"] = *end;
    auto broadcasts = list_of(room, "broadcasts");
    broadcasts.push_back(broadcast);
    room["broadcasts"] = std::move(broadcasts);

    Json payload = Json::object();
    payload["status"] = "accepted";
    payload["broadcast_id"] = id;
    payload["recipients"] = recipients;
    return { payload };
}

// One read of a broadcast's status; spends one of its reads.
GroupToolAnswer broadcast_status(Json& room, Json const& arguments)
{
    auto id = common::string_at(arguments, "broadcast_id");
    auto broadcasts = list_of(room, "broadcasts");
    Json* chosen = nullptr;
    for (auto& broadcast : broadcasts)
        if (!id || common::string_at(broadcast, "broadcast_id") == id)
            chosen = &broadcast; // by id, else the latest
    if (!chosen)
        return { Json { { "status", "not_found" } } };
    auto& b = *chosen;
    if (b.value("state", "") == "in_progress") {
        auto left = b.value("reads_left", 0) - 1;
        b["reads_left"] = left;
        if (left <= 0) {
            b["state"] = "completed";
            b["sent"] = b["recipients"];
            b["pending"] = 0;
            // A room may script how its sends end instead: a state, counts
            // and failures laid over the completed record.
            if (auto end = b.find("end"); end != b.end() && end->is_object())
                b.update(*end);
        }
    }
    Json payload = Json::object();
    payload["status"] = "found";
    for (auto const& [key, value] : b.items())
        if (key != "reads_left" && key != "mention_targets" && key != "end")
            payload[key] = value;
    if (arguments.value("include_members", false) && b.contains("members")) {
        payload["members"] = b["members"]; // a seeded broadcast's own member states
    } else if (arguments.value("include_members", false)) {
        Json members = Json::array();
        for (auto const& member : list_of(room, "members"))
            if (member.is_object() && !member.value("is_self", false))
                members.push_back(Json { { "member", member.value("display_name", "Member") },
                                         { "state", b["state"] == "completed" ? "delivered" : "sending" },
                                         { "attempts", 1 } });
        payload["members"] = std::move(members);
    }
    room["broadcasts"] = std::move(broadcasts);
    return { payload };
}

// A new room the orvik creates and alone carries; its id is the answer's.
GroupToolAnswer create(std::string const& orvik, Json const& arguments)
{
    auto name = common::string_at(arguments, "name").value_or("");
    if (common::trim(name).empty())
        return refused("A group needs a name.");
    ControlLock lock("groups.lock");
    auto world = read_world();
    Json room = Json::object();
    room["group_id"] = "g-" + common::random_hex(6);
    room["name"] = name;
    if (arguments.contains("description"))
        room["description"] = arguments["description"];
    room["lifecycle_state"] = "active";
    room["carriers"] = Json::array({ orvik });
    room["members"] = Json::array({ Json { { "quillmere_id", "self-" + orvik }, { "is_self", true } } });
    auto rooms = list_of(world, "rooms");
    rooms.push_back(room);
    world["rooms"] = std::move(rooms);
    (void)common::write_file_atomically(world_path(), common::dump_json(world));
    return { Json { { "status", "created" }, { "group_id", room["group_id"] } } };
}

// An invitation: the room's scripted "invite_states" are handed out one per
// invitation, in order; the last one stays. The contact is listed among the
// room's invitations with the state it was given.
GroupToolAnswer invite(Json& room, Json const& arguments)
{
    auto contact = common::string_at(arguments, "contact_id").value_or("");
    auto states = list_of(room, "invite_states");
    auto invitations = list_of(room, "invitations");
    Json state = states.empty() ? Json("pending") : states[std::min(invitations.size(), states.size() - 1)];
    invitations.push_back(Json { { "contact_id", contact }, { "state", state } });
    room["invitations"] = std::move(invitations);
    Json payload = Json::object();
    payload["status"] = "sent";
    payload["invitation_state"] = state;
    payload["terminal"] = false;
    payload["updated_at"] = common::system_clock().unix_ms() / 1000;
    return { payload };
}

// Tools that find one room the orvik carries; `write` keeps what they changed.
GroupToolAnswer room_tool(std::string const& orvik, std::string const& tool, Json const& arguments)
{
    auto group_id = common::string_at(arguments, "group_id");
    bool writes = tool == "group_send" || tool == "group_broadcast_status" || tool == "group_invite";
    std::optional<ControlLock> lock;
    if (writes)
        lock.emplace("groups.lock");
    auto world = read_world();
    Json* room = nullptr;
    if (group_id)
        room = find_room(world, *group_id);
    else if (tool == "group_broadcast_status")
        if (auto id = common::string_at(arguments, "broadcast_id"))
            for (auto& candidate : list_of(world, "rooms"))
                for (auto const& broadcast : list_of(candidate, "broadcasts"))
                    if (common::string_at(broadcast, "broadcast_id") == id)
                        room = find_room(world, common::string_at(candidate, "group_id").value_or(""));
    if (!room) {
        if (tool == "group_broadcast_status")
            return { Json { { "status", "not_found" } } };
        return refused("The stand-in knows no group " + group_id.value_or("") + ".");
    }
    if (!listed(*room, "carriers", orvik)) {
        // An invited device is told its standing instead of shown a roster.
        if (tool == "group_members" && listed(*room, "invited", orvik)) {
            Json payload = Json::object();
            payload["group_id"] = (*room)["group_id"];
            payload["membership_state"] = "invited";
            if (auto as = room->find("invited_as"); as != room->end() && as->is_object() && as->contains(orvik)
                && (*as)[orvik].is_object())
                payload.update((*as)[orvik]);
            return { payload };
        }
        return refused("This ORvik is not a member of that group.");
    }
    GroupToolAnswer answer;
    if (tool == "group_members") {
        Json payload = Json::object();
        payload["group_id"] = (*room)["group_id"];
        payload["members"] = list_of(*room, "members");
        payload["invitations"] = list_of(*room, "invitations");
        for (auto key : { "lifecycle_state", "disbanded_at_ms", "membership_state", "message", "invitation_states" })
            if (room->contains(key))
                payload[key] = (*room)[key];
        answer = { payload };
    } else if (tool == "group_settings") {
        answer = { room->contains("settings") ? (*room)["settings"] : Json { { "group_id", (*room)["group_id"] } } };
    } else if (tool == "group_history") {
        answer = history_page(*room, arguments, orvik);
    } else if (tool == "group_vote_list") {
        auto votes = list_of(*room, "votes");
        Json kept = Json::array();
        for (std::size_t i = 0; i < votes.size() && i < limit_of(arguments, 10); ++i)
            kept.push_back(votes[i]);
        answer = { Json { { "votes", std::move(kept) } } };
    } else if (tool == "group_send") {
        answer = send(world, *room, orvik, arguments);
    } else if (tool == "group_invite") {
        answer = invite(*room, arguments);
    } else {
        answer = broadcast_status(*room, arguments);
    }
    if (writes)
        (void)common::write_file_atomically(world_path(), common::dump_json(world));
    return answer;
}

}

std::optional<GroupToolAnswer> group_tool(std::string const& orvik, std::string const& tool, Json const& arguments)
{
    Json const args = arguments.is_object() ? arguments : Json::object();
    if (tool == "group_list")
        return group_list(read_world(), orvik);
    if (tool == "group_create")
        return create(orvik, args);
    if (tool == "group_members" || tool == "group_settings" || tool == "group_history" || tool == "group_vote_list"
        || tool == "group_send" || tool == "group_broadcast_status" || tool == "group_invite")
        return room_tool(orvik, tool, args);
    return std::nullopt;
}

}
