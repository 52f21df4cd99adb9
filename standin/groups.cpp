#include "standin/groups.h"
#include "standin/store.h"
#include "standin/control.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace quillmere::standin {

namespace {

constexpr char const* kOwnKeys[] = { "carriers", "invited", "invited_as", "members", "invitations", "settings",
                                     "history", "votes", "broadcasts", "invite_states", "broadcast_end", "roles",
                                     "leave", "metadata_acceptance", "disband_ttl_secs" };

// Gives a private copy of the world: edits to it are lost unless written back, and a caller that
// means to write must hold the rooms lock before calling this.
Json read_world() { return kGroupRooms.read(control_dir()); }

// A missing key, or one that is not an array, counts as an empty list, so a room without
// "carriers" is carried by nobody.
bool listed(Json const& room, char const* key, std::string const& orvik)
{
    auto found = room.find(key);
    if (found == room.end() || !found->is_array())
        return false;
    return std::find(found->begin(), found->end(), Json(orvik)) != found->end();
}

// Works on a copy, so the room keeps its bookkeeping.
Json room_fields(Json const& room)
{
    Json out = room;
    for (auto key : kOwnKeys)
        out.erase(key);
    return out;
}

// Returns a pointer into `world`, which lets callers edit the room in place and then write the
// world. It holds only while that world lives and its "rooms" array is not replaced or grown. The
// first room with the id wins, and one without a string "group_id" never matches.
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

// A refusal as plain text with the answer's second field set to true; the two-turn tools use
// declined() instead, which answers with an object.
GroupToolAnswer refused(std::string text) { return GroupToolAnswer { Json(std::move(text)), true }; }

// Returns a copy, or an empty array for a missing or wrongly typed value. Code that appends to the
// result must assign it back to the object, as send and invite do, or the change is dropped.
Json list_of(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : Json::array();
}

// Zero, negative and missing limits all give the fallback, so the cast to an unsigned size never
// sees a negative number.
std::size_t limit_of(Json const& arguments, std::size_t fallback)
{
    auto limit = common::integer_at(arguments, "limit");
    return limit && *limit > 0 ? static_cast<std::size_t>(*limit) : fallback;
}

// Sorts the rooms by how this orvik stands to them; rooms it neither carries nor is invited to are
// left out. The carrier test comes first, so an orvik on both lists sees the room once, under
// "groups".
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
            // The invitee's own "invited_as" fields are laid over the general ones and win where
            // both name a key, so two invited orviks can read different rows for one room.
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
    // The key is present even when the world seeds no states; it is then null.
    payload["membership_states"] = world.contains("membership_states") ? world["membership_states"] : Json(nullptr);
    return { payload };
}

// An entry one orvik sent is outgoing only to that orvik; every other
// carrier reads it as a message from a member.
Json as_read_by(Json entry, std::string const& orvik)
{
    if (!entry.is_object())
        return entry;
    // With sender_orvik "a" and reader "b", the entry turns "incoming" and gets the sender id
    // "self-a", the same form create gives a member. Read by "a" it keeps the stored direction. An
    // entry without sender_orvik, such as a seeded one, also keeps its direction.
    auto sender = common::string_at(entry, "sender_orvik");
    if (sender && *sender != orvik) {
        entry["direction"] = "incoming";
        entry["sender_quillmere_id"] = "self-" + *sender;
    }
    // The stored sender keys are removed from the answer whoever reads it; the public id survives
    // only inside "sender". This has to follow the block above, which may have just set that id.
    entry.erase("sender_orvik");
    // Fixtures name a member by its public id; a daemon says whose id it is.
    if (auto id = common::string_at(entry, "sender_quillmere_id"); id && !entry.contains("sender"))
        entry["sender"] = Json { { "id", *id }, { "id_domain", "quillmere_id" } };
    entry.erase("sender_quillmere_id");
    return entry;
}

// Pages through the stored history by position. With 120 entries and a limit of 50, the first page
// holds 0 to 49 and answers "c50", the next answers "c100", and the last holds 100 to 119 with a
// null cursor. As send puts new entries at the front, a message sent between two reads shifts the
// positions.
GroupToolAnswer history_page(Json const& room, Json const& arguments, std::string const& orvik)
{
    auto history = list_of(room, "history");
    // Stays 0 when the cursor is missing, lacks its leading "c" or has no number after it, so such
    // a call reads the first page.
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

// Records one message twice under the same id: as a history entry that carriers read, and as a
// broadcast whose progress broadcast_status reports. It changes only the world in memory;
// room_tool writes it afterwards.
GroupToolAnswer send(Json& world, Json& room, std::string const& orvik, Json const& arguments)
{
    auto text = common::string_at(arguments, "text").value_or("");
    // Only the test uses the trimmed text; the message is stored with its spaces as sent.
    if (common::trim(text).empty())
        return refused("A group message needs text.");
    auto id = "bc-" + common::random_hex(6);
    auto now = common::system_clock().unix_ms();
    auto members = list_of(room, "members");
    // One member is taken off for the sender. The empty case is tested first because the size is
    // unsigned and 0 - 1 would wrap to a huge count.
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
    // Newest first: history_page starts at index 0, so the first page shows the latest messages.
    history.insert(history.begin(), entry);
    room["history"] = std::move(history);

    Json broadcast = Json::object();
    broadcast["broadcast_id"] = id;
    broadcast["group_id"] = room["group_id"];
    broadcast["state"] = "in_progress";
    broadcast["recipients"] = recipients;
    broadcast["sent"] = 0;
    broadcast["pending"] = recipients;
    // The broadcast counts in seconds, while the history entry's created_at above is in
    // milliseconds.
    broadcast["started_at"] = now / 1000;
    // How many status reads the send takes to finish. With "broadcast_reads" at 3, the first two
    // reads answer "in_progress" and the third completes it; with the default of 1 the first read
    // already does.
    broadcast["reads_left"] = world.value("broadcast_reads", 1);
    broadcast["mention_targets"] = arguments.contains("mention_targets") ? arguments["mention_targets"] : Json::array();
    // The scripted ending is copied at send time, so a later change to the room's "broadcast_end"
    // does not touch broadcasts already under way.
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
    // A copy of the room's list; `chosen` points into it, so the list must stay unchanged in size
    // until it is stored back at the end.
    auto broadcasts = list_of(room, "broadcasts");
    Json* chosen = nullptr;
    for (auto& broadcast : broadcasts)
        if (!id || common::string_at(broadcast, "broadcast_id") == id)
            chosen = &broadcast; // by id, else the latest
    if (!chosen)
        return { Json { { "status", "not_found" } } };
    auto& b = *chosen;
    if (b.value("state", "") == "in_progress") {
        // A record without "reads_left" counts as 0 and goes to -1, which completes it on this
        // read. Once the state is no longer "in_progress", further reads change nothing.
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
    // Members already on the record win, whether seeded there or brought in by a scripted ending.
    // Otherwise rows are built from the room's roster without the member marked is_self.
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
    // Stores the spent read and any new state in the room. Without this each poll would start from
    // the same count and a send needing several reads would never finish.
    room["broadcasts"] = std::move(broadcasts);
    return { payload };
}

// A new room the orvik creates and alone carries; its id is the answer's.
GroupToolAnswer create(std::string const& orvik, Json const& arguments)
{
    // Refuses a blank name before the lock is taken, so a refused call leaves the world file
    // alone.
    auto name = common::string_at(arguments, "name").value_or("");
    if (common::trim(name).empty())
        return refused("A group needs a name.");
    // Held until the function returns, so no other holder of this lock can write between the read
    // and the write and have its change overwritten.
    ControlLock lock(kGroupRooms.lock);
    auto world = read_world();
    Json room = Json::object();
    room["group_id"] = "g-" + common::random_hex(6);
    room["name"] = name;
    if (arguments.contains("description"))
        room["description"] = arguments["description"];
    room["lifecycle_state"] = "active";
    // The three entries belong together: "carriers" lets the orvik use the room, "roles" lets it
    // edit the details, and the single is_self member makes the recipient count of a first send 0.
    room["carriers"] = Json::array({ orvik });
    room["roles"] = Json { { orvik, "owner" } };
    room["members"] = Json::array({ Json { { "quillmere_id", "self-" + orvik }, { "is_self", true }, { "role", "owner" } } });
    auto rooms = list_of(world, "rooms");
    rooms.push_back(room);
    world["rooms"] = std::move(rooms);
    kGroupRooms.write(control_dir(), world);
    return { Json { { "status", "created" }, { "group_id", room["group_id"] } } };
}

// An orvik without a string entry in "roles" is a "member", which may use the room but not change
// its name or announcement.
std::string role_of(Json const& room, std::string const& orvik)
{
    auto roles = room.find("roles");
    if (roles != room.end() && roles->is_object())
        if (auto role = common::string_at(*roles, orvik))
            return *role;
    return "member";
}

// The settings of a room that seeds none: its join rule and its shared
// details as this orvik's seat sees them.
Json built_settings(Json const& room, std::string const& orvik)
{
    // The role decides "can_edit" by the same owner-or-admin test that group_tool_route applies,
    // so keep the two in step.
    auto role = role_of(room, orvik);
    Json metadata = Json::object();
    metadata["revision"] = room.value("revision", 0);
    metadata["name"] = room.value("name", "");
    metadata["announcement"] = room.value("announcement", "");
    metadata["announcement_state"] = room.value("announcement_state", "never_set");
    metadata["your_role"] = role;
    metadata["can_edit"] = role == "owner" || role == "admin";
    metadata["name_max_characters"] = 64;
    metadata["announcement_max_characters"] = 500;
    if (room.contains("last_change"))
        metadata["last_change"] = room["last_change"];
    Json settings = Json::object();
    settings["group_id"] = room["group_id"];
    settings["join_mode"] = room.value("join_mode", "invite_only");
    settings["metadata"] = std::move(metadata);
    return settings;
}

// An invitation: the room's scripted "invite_states" are handed out one per
// invitation, in order; the last one stays. The contact is listed among the
// room's invitations with the state it was given.
GroupToolAnswer invite(Json& room, Json const& arguments)
{
    auto contact = common::string_at(arguments, "contact_id").value_or("");
    auto states = list_of(room, "invite_states");
    auto invitations = list_of(room, "invitations");
    // The number of invitations already listed, seeded ones included, picks the state. With states
    // "pending" and "accepted", the first invitation gets index 0, the second index 1, and the
    // third min(2, 1) = 1 again. An empty script is handled first, as size() - 1 would wrap.
    Json state = states.empty() ? Json("pending") : states[std::min(invitations.size(), states.size() - 1)];
    // Inviting the same contact again adds another row, which also moves the script on by one.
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
    // Reading a broadcast's status counts as a write because it spends one of the reads. A new
    // tool that alters the room must be named here, or it runs without the lock and its change is
    // not kept.
    bool writes = tool == "group_send" || tool == "group_broadcast_status" || tool == "group_invite";
    // Optional so that only writing tools take the lock, yet declared at this level so that it
    // lasts from the read until after the write.
    std::optional<ControlLock> lock;
    if (writes)
        lock.emplace(kGroupRooms.lock);
    auto world = read_world();
    // Only a status read may leave out the group: the broadcast id is then searched for in every
    // room. The search runs over copies, so the match is looked up again through find_room to get
    // a pointer into `world` that can be edited and written.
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
    // Being found by a broadcast id gives no access by itself; the orvik must still carry the
    // room.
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
        // Copied only where the room has them, so a plain room's answer does not carry these keys
        // as nulls.
        for (auto key : { "lifecycle_state", "disbanded_at_ms", "membership_state", "message", "invitation_states" })
            if (room->contains(key))
                payload[key] = (*room)[key];
        answer = { payload };
    } else if (tool == "group_settings") {
        // Seeded settings are returned whole and are the same for every carrier; only the built
        // ones depend on the caller's role.
        answer = { room->contains("settings") ? (*room)["settings"] : built_settings(*room, orvik) };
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
        // Takes any tool not matched above. group_tool lets through only a fixed list of names, so
        // this is the status read; a name added there needs its own branch here.
        answer = broadcast_status(*room, arguments);
    }
    // Also runs when send refused a blank text; the world is then written back as it was read.
    if (writes)
        kGroupRooms.write(control_dir(), world);
    return answer;
}

}

// Returns nothing for a tool it does not handle, which differs from a refusal. Arguments that are
// not an object become an empty one, so the helpers can look up keys without checking the type
// again.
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

namespace {

// Marks the ids parked through this code. group_two_turn_tool uses it to tell its own
// confirmations from others, so both places must share it.
constexpr char kPendingPrefix[] = "gp-";

// A refusal as the daemon's tools word one: a code and a sentence.
GroupToolAnswer declined(std::string hint, char const* code = "group_refused")
{
    return { Json { { "error", code }, { "hint", std::move(hint) } } };
}

// Lives in the caller's data folder, not in the control folder with the rooms, so an id can be
// confirmed only with the folder it was parked in.
std::filesystem::path pending_path(std::filesystem::path const& data_dir)
{
    return data_dir / "standin-group-pending.json";
}

// A missing file, broken JSON or a value that is not an object all read as an empty object, so the
// first parking needs no file to exist.
Json read_object_file(std::filesystem::path const& path)
{
    if (auto text = common::read_file(path))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    return Json::object();
}

std::int64_t now_secs() { return common::system_clock().unix_ms() / 1000; }

// The room the orvik carries, read now; or why the call is refused.
std::optional<GroupToolAnswer> carried_room(std::string const& orvik, Json const& arguments, Json& room)
{
    auto group_id = common::string_at(arguments, "group_id").value_or("");
    auto world = read_world();
    auto* found = find_room(world, group_id);
    if (!found)
        return declined("The stand-in knows no group " + group_id + ".");
    if (!listed(*found, "carriers", orvik))
        return declined("This ORvik is not a member of that group.");
    room = *found;
    return std::nullopt;
}

// Supplies the wording for the previews, so a nameless room reads as "Leaving this group asks
// ...".
std::string room_name(Json const& room)
{
    auto name = common::string_at(room, "name").value_or("");
    return common::trim(name).empty() ? std::string("this group") : name;
}

// Checks the room first, so a refused call parks nothing. No expiry is stored for a leave, and
// group_confirm tests none for it.
GroupToolAnswer leave_first_turn(std::filesystem::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    Json room;
    if (auto refusal = carried_room(orvik, arguments, room))
        return *refusal;
    Json payload = Json::object();
    payload["state"] = "awaiting_user_confirmation";
    payload["pending_confirmation_id"] = park_group_pending(data_dir, "group_leave", arguments);
    payload["action_preview_en"] = "Leaving " + room_name(room)
        + " asks the group owner's device to take this ORvik off the member list. Its history stays on this computer.";
    return { payload };
}

// Disbanding carries a deadline, by default 600 seconds from now. The same number goes into the
// parked entry, where group_confirm tests it, and into the answer, so what the user is told and
// what is enforced agree.
GroupToolAnswer disband_first_turn(std::filesystem::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    Json room;
    if (auto refusal = carried_room(orvik, arguments, room))
        return *refusal;
    if (room.value("lifecycle_state", "") == "disbanded")
        return declined("That group has already been disbanded.");
    auto expires = now_secs() + room.value("disband_ttl_secs", 600);
    Json payload = Json::object();
    payload["state"] = "awaiting_user_confirmation";
    payload["pending_confirmation_id"] = park_group_pending(data_dir, "group_disband", arguments,
                                                            Json { { "expires_at_unix", expires } });
    payload["action_preview_en"] = "Disbanding " + room_name(room)
        + " ends it for everyone. Each device keeps its own history.";
    payload["expires_at_unix"] = expires;
    return { payload };
}

// Answers how a confirmed leave stands without changing the room: the orvik stays among its
// carriers. The room's "leave" object is laid over the defaults, so a test can script another
// outcome.
GroupToolAnswer leave_settled(std::string const& group_id)
{
    Json answer = Json::object();
    answer["status"] = "awaiting_owner";
    answer["leave_state"] = "owner_received";
    answer["terminal"] = false;
    answer["expires_at"] = now_secs() + 600;
    answer["owner_display_name"] = nullptr;
    answer["owner_device_sync_state"] = "queued";
    auto world = read_world();
    if (auto* room = find_room(world, group_id))
        if (auto leave = room->find("leave"); leave != room->end() && leave->is_object())
            answer.update(*leave);
    // A script can drop "leave_state" from the answer by setting it to null; other null fields,
    // such as owner_display_name, stay.
    if (answer["leave_state"].is_null())
        answer.erase("leave_state");
    return { answer };
}

// Looks the room up again under the lock, since it may have changed or gone between the two turns.
// The "disbanded" state written here is what makes disband_first_turn decline the next attempt.
GroupToolAnswer disband_settled(std::string const& group_id)
{
    ControlLock lock(kGroupRooms.lock);
    auto world = read_world();
    auto* room = find_room(world, group_id);
    if (!room)
        return declined("The stand-in knows no group " + group_id + ".");
    (*room)["lifecycle_state"] = "disbanded";
    (*room)["disbanded_at_ms"] = common::system_clock().unix_ms();
    kGroupRooms.write(control_dir(), world);
    return { Json { { "status", "disbanded" }, { "history_preserved", true } } };
}

// Settles a parked call in two steps: take the entry out under the pending lock, then act on it.
// An entry is used up by the first fitting word, so a second confirm with the same id is told it
// is no longer pending.
GroupToolAnswer group_confirm(std::filesystem::path const& data_dir, std::string const& id, std::string const& word)
{
    Json entry;
    {
        // The block ends this lock before disband_settled takes the rooms lock, so the two are not
        // held together here.
        ControlLock lock("group-pending.lock");
        auto pending = read_object_file(pending_path(data_dir));
        if (!pending.contains(id))
            return declined("That confirmation is no longer pending.");
        entry = pending[id];
        auto tool = entry.value("tool", "");
        // A word meant for another kind of confirmation leaves this one open.
        if (!group_confirm_word_fits(tool, word))
            return declined("That answer does not fit this confirmation.");
        pending.erase(id);
        (void)common::write_file_atomically(pending_path(data_dir), common::dump_json(pending));
    }
    auto tool = entry.value("tool", "");
    auto group_id = common::string_at(entry["arguments"], "group_id").value_or("");
    // Tested after the entry is removed and before "cancel" is looked at, so a late answer of
    // either kind is told it expired and the id is gone. The deadline second itself still counts
    // as in time.
    if (tool == "group_disband" && entry.value("expires_at_unix", std::int64_t { 0 }) < now_secs())
        return declined("That confirmation expired before it was answered.");
    if (word == "cancel")
        return { Json { { "state", "cancelled" }, { "cancelled", true } } };
    if (tool == "group_leave")
        return leave_settled(group_id);
    if (tool == "group_disband")
        return disband_settled(group_id);
    // For a tool with no action here, which by the word table is group_file_download, the answer
    // only returns the parked tool and arguments.
    Json done = Json::object();
    done["status"] = "completed";
    done["tool"] = tool;
    done["arguments"] = entry["arguments"];
    return { done };
}

// The length is taken from the dumped text, in bytes, so the body must be final when it gets here.
void route_answer(int fd, int status, Json const& body)
{
    auto text = common::dump_json(body);
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request")
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size())
                     + "\r\nConnection: close\r\n\r\n" + text);
}

Json route_error(std::string code, std::string message)
{
    return Json { { "error", Json { { "code", std::move(code) }, { "message", std::move(message) } } } };
}

}

// Words are matched exactly, case included. A tool missing from the table fits no word, so parking
// a new kind of call needs a row here or it can never be confirmed. A leave takes only "leave";
// "cancel" does not fit it and leaves it pending.
bool group_confirm_word_fits(std::string const& tool, std::string const& word)
{
    static std::map<std::string, std::set<std::string>> const words = {
        { "group_leave", { "leave" } },
        { "group_disband", { "disband", "cancel" } },
        { "group_file_download", { "yes" } },
    };
    auto found = words.find(tool);
    return found != words.end() && found->second.contains(word);
}

std::string park_group_pending(std::filesystem::path const& data_dir, std::string const& tool, Json const& arguments,
                               Json const& extra)
{
    auto id = kPendingPrefix + common::random_hex(8);
    ControlLock lock("group-pending.lock");
    auto pending = read_object_file(pending_path(data_dir));
    // Starts from the extra fields and sets "tool" and "arguments" afterwards, so extras cannot
    // replace either of them.
    Json entry = extra.is_object() ? extra : Json::object();
    entry["tool"] = tool;
    entry["arguments"] = arguments;
    pending[id] = std::move(entry);
    (void)common::write_file_atomically(pending_path(data_dir), common::dump_json(pending));
    return id;
}

// Starts a leave or disband, or settles an earlier one through "confirm". Returning nothing means
// the call is not handled here.
std::optional<GroupToolAnswer> group_two_turn_tool(std::filesystem::path const& data_dir, std::string const& orvik,
                                                   std::string const& tool, Json const& arguments)
{
    Json const args = arguments.is_object() ? arguments : Json::object();
    if (tool == "group_leave")
        return leave_first_turn(data_dir, orvik, args);
    if (tool == "group_disband")
        return disband_first_turn(data_dir, orvik, args);
    if (tool != "confirm")
        return std::nullopt;
    auto id = common::string_at(args, "pending_confirmation_id").value_or("");
    // A confirm for an id without the prefix is not refused but passed over, so the caller can
    // tell it from one that was declined here.
    if (!id.starts_with(kPendingPrefix))
        return std::nullopt;
    return group_confirm(data_dir, id, common::string_at(args, "user_response_text").value_or(""));
}

// False means that nothing was sent and the request is still open; true means an answer went out,
// refusals included.
bool group_tool_route(int fd, std::string const& orvik, std::string_view method, std::string_view path,
                      std::string_view body)
{
    constexpr std::string_view prefix = "/api/v1/tool/";
    if (method != "POST" || !path.starts_with(prefix))
        return false;
    auto tool = std::string(path.substr(prefix.size()));
    if (tool != "group_rename" && tool != "group_announcement_set" && tool != "group_announcement_clear")
        return false;
    auto parsed = common::parse_json(body);
    // A body that does not parse is treated as empty, so its group id is blank and it normally
    // ends in the 404 below.
    Json arguments = parsed && parsed->is_object() ? *parsed : Json::object();
    auto group_id = common::string_at(arguments, "group_id").value_or("");
    // Taken before the role is read and kept through the write, so the role and revision checked
    // are the ones the change is based on.
    ControlLock lock(kGroupRooms.lock);
    auto world = read_world();
    auto* room = find_room(world, group_id);
    // An unknown room and one the orvik does not carry get the same answer. Later checks go from
    // role to text, so a plain member sending a blank name gets 403, not 400.
    if (!room || !listed(*room, "carriers", orvik)) {
        route_answer(fd, 404, route_error("group_not_found", "This ORvik is not a member of that group."));
        return true;
    }
    auto role = role_of(*room, orvik);
    if (role != "owner" && role != "admin") {
        route_answer(fd, 403, route_error("not_allowed", "Only the room's owner or an admin can change its details."));
        return true;
    }
    auto name = common::string_at(arguments, "name");
    auto announcement = common::string_at(arguments, "announcement");
    // Guards the dereferences of `name` and `announcement` further down. Clearing an announcement
    // needs no text and passes.
    if ((tool == "group_rename" && (!name || common::trim(*name).empty()))
        || (tool == "group_announcement_set" && (!announcement || common::trim(*announcement).empty()))) {
        route_answer(fd, 400, route_error("invalid_arguments", "The change needs its text."));
        return true;
    }
    // The revision the change has or would have. At revision 4 an applied change stores and
    // answers 5; one awaiting the owner also answers 5 but leaves 4 in the world, so the next
    // request is offered 5 again.
    auto revision = room->value("revision", std::int64_t { 0 }) + 1;
    bool applied = room->value("metadata_acceptance", "applied") != "awaiting_owner";
    // A change handed to the room's owner lands only when they accept it.
    if (applied) {
        (*room)["revision"] = revision;
        if (tool == "group_rename") {
            (*room)["name"] = std::string(common::trim(*name));
        } else if (tool == "group_announcement_set") {
            (*room)["announcement"] = std::string(common::trim(*announcement));
            (*room)["announcement_state"] = "set";
        } else {
            (*room)["announcement"] = "";
            (*room)["announcement_state"] = "cleared";
        }
        kGroupRooms.write(control_dir(), world);
    }
    auto members = list_of(*room, "members");
    Json data = Json::object();
    data["group_id"] = group_id;
    data["state"] = applied ? "applied" : "awaiting_owner";
    data["revision"] = revision;
    data["inner_message_id"] = "im-" + common::random_hex(6);
    // Everyone on the roster but one, with the same guard against an empty list as in send.
    data["recipients"] = members.empty() ? 0 : members.size() - 1;
    route_answer(fd, 200, Json { { "data", std::move(data) } });
    return true;
}

}
