/*
 * Holds the shared collaboration state as one JSON object and derives from it what a single orvik
 * gets to see. A caller loads the object with read_world, finds or changes topics inside it, and
 * hands it back to write_world to keep the change. start_topic builds a topic and fills its
 * members and entries; topic_row, invite_for, thread_items and status_for turn a stored topic into
 * answer JSON. Topics look members up by orvik id, while answers name them by ref. Returned
 * pointers and references point into the caller's Json, so they must not be kept once the array
 * they point into grows.
 */
#include "standin/collaboration_world.h"
#include "standin/store.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>

namespace quillmere::standin::collaboration {

namespace fs = std::filesystem;

namespace {

// Entry kinds that message_count counts. The "task.invite" entry start_topic adds is not among
// them, so a new topic reports 0 messages.
constexpr char const* kCountedKinds[] = { "task.message", "task.artifact", "task.input_request", "task.input_provide" };

}

fs::path collaboration_path() { return control_dir() / "collaboration.json"; }

// A file that is absent, unparsable or not an object reads as an empty world, so callers can look
// up keys without checking first.
Json read_world()
{
    auto text = common::read_file(collaboration_path());
    if (!text)
        return Json::object();
    auto parsed = common::parse_json(*text);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

void write_world(Json const& world)
{
    (void)common::write_file_atomically(collaboration_path(), common::dump_json(world));
}

// The prefixes keep the two kinds of ref apart: an orvik and a contact with the same id hash to
// different values.
std::string orvik_ref(std::string const& orvik) { return common::sha256_hex("orvik:" + orvik); }
std::string contact_ref(std::string const& contact) { return common::sha256_hex("contact:" + contact); }

// A member of an object, or null when it has none (reading never inserts);
// short for the many reads here, some inside loops over a `member`.
Json const& at(Json const& object, char const* key) { return standin::member(object, key); }

// An empty reason falls back to the code, so the error object has both. can_retry follows from the
// status alone: 400 and 404 give false, 503 gives true.
Reply refused(Refusal const& r)
{
    Json error = Json::object();
    error["code"] = r.code;
    error["reason"] = r.reason.empty() ? r.code : r.reason;
    error["message"] = r.message;
    error["can_retry"] = r.status >= 500;
    return { r.status, Json { { "error", error } } };
}

Reply answered(Json data) { return { 200, Json { { "data", std::move(data) } } }; }

Refusal invalid(std::string message) { return { 400, "collaboration_invalid_request", std::move(message) }; }

// ---------------------------------------------------------------------------
// Chats.

// An origin exactly as the page builds one, else nothing.
std::optional<Chat> read_origin(Json const& origin)
{
    // Exactly two keys are allowed, so an extra one refuses the origin. A pair such as kind
    // "contact" with "group_id" passes this test but fails below, where the id is read under the
    // key its kind requires.
    if (!origin.is_object() || origin.size() != 2)
        return std::nullopt;
    auto kind = text(origin, "kind");
    char const* key = kind == "contact" ? "contact_id" : kind == "group" ? "group_id" : nullptr;
    if (!key)
        return std::nullopt;
    auto id = common::string_at(origin, key);
    if (!id || common::trim(*id).empty())
        return std::nullopt;
    // The id is kept as sent: trimming served only to reject blank ids.
    return Chat { kind, *id };
}

Json origin_json(Chat const& chat)
{
    Json origin = Json::object();
    origin["kind"] = chat.kind;
    origin[chat.kind == "contact" ? "contact_id" : "group_id"] = chat.id;
    return origin;
}

// The orvik of this computer behind one of an orvik's contacts, if any.
std::string peer_orvik(Json const& world, std::string const& orvik, std::string const& contact)
{
    return text(at(at(world, "contacts"), orvik.c_str()), contact.c_str());
    return {};
}

// The contact id under which `orvik` knows `peer`, if any.
std::string contact_for(Json const& world, std::string const& orvik, std::string const& peer)
{
    // Searches the orvik's contacts backwards, from peer to contact id, and returns the first
    // match. start_topic uses it to give the invited side its own id for the starter.
    auto const& known = at(at(world, "contacts"), orvik.c_str());
    if (known.is_object())
        for (auto const& [contact, who] : known.items())
            if (who == Json(peer))
                return contact;
    return {};
}

// Null means the world does not describe the group, which chat_refusal lets through. An entry that
// is not an object counts as not described.
Json const* group_of(Json const& world, std::string const& group)
{
    auto const& found = at(at(world, "groups"), group.c_str());
    return found.is_object() ? &found : nullptr;
}

// A member with an orvik id gets its ref computed, even if the entry also has a "member_ref"; the
// stored ref serves members that are no orvik here.
std::string member_ref_of(Json const& member)
{
    if (auto orvik = common::string_at(member, "orvik"))
        return orvik_ref(*orvik);
    return text(member, "member_ref");
}

bool group_has_orvik(Json const& group, std::string const& orvik)
{
    for (auto const& member : at(group, "members"))
        if (text(member, "orvik") == orvik)
            return true;
    return false;
}

Json group_fence(Json const& group)
{
    std::vector<std::string> refs;
    for (auto const& member : at(group, "members"))
        refs.push_back(member_ref_of(member));
    // Sorting makes the digest depend on who is in the group and not on the order in the file:
    // members listed as A, B or as B, A give the same value, and a member joining or leaving
    // changes it.
    std::ranges::sort(refs);
    std::string joined;
    for (auto const& ref : refs)
        joined += ref + "\n";
    Json fence = Json::object();
    // The key is tested before it is read because operator[] on a const object must not be given a
    // missing key.
    fence["epoch"] = group.contains("epoch") && group["epoch"].is_string() ? group["epoch"] : Json("1");
    fence["roster_digest"] = common::sha256_hex(joined);
    return fence;
}

Json selectable_members(Json const& group, std::string const& orvik)
{
    Json out = Json::array();
    for (auto const& member : at(group, "members")) {
        Json row = Json::object();
        row["member_ref"] = member_ref_of(member);
        row["display_name"] = text(member, "display_name");
        // The asking orvik stays in the list and is only marked, so a caller that wants the others
        // has to filter on is_local.
        row["is_local"] = text(member, "orvik") == orvik;
        out.push_back(row);
    }
    return out;
}

// The chat must be one this orvik is in: a group it is a member of, or any
// contact (a contact that is no orvik here simply never answers).
std::optional<Refusal> chat_refusal(Json const& world, std::string const& orvik, Chat const& chat)
{
    // A room the world does not describe holds this orvik alone.
    if (chat.kind == "group") {
        auto group = group_of(world, chat.id);
        if (group && !group_has_orvik(*group, orvik))
            return Refusal { 404, "collaboration_stale_or_not_allowed", "This ORvik isn't in that group." };
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Topics.

Json* find_topic(Json& world, std::string const& task_id)
{
    // On a world without topics, operator[] adds a null "topics" and the loop runs zero times; the
    // push_back in start_topic later turns that null into an array.
    for (auto& topic : world["topics"])
        if (text(topic, "task_id") == task_id)
            return &topic;
    return nullptr;
}

Json* member_for(Json& topic, std::string const& orvik)
{
    for (auto& member : topic["members"])
        if (text(member, "orvik") == orvik)
            return &member;
    return nullptr;
}

Json const* member_for(Json const& topic, std::string const& orvik)
{
    // The cast shares the search with the overload above. The topic must already have "members",
    // as those from start_topic do, so that operator[] inserts nothing into a const topic.
    return member_for(const_cast<Json&>(topic), orvik);
}

// Each side of a contact chat has its own id for the other, so "chat" maps orvik to contact id. If
// A knows B as c1 and B knows A as c7, the topic holds {A: c1, B: c7} and each gets its own view.
// A group id is the same for everyone.
Chat chat_of(Json const& topic, std::string const& orvik)
{
    if (text(topic, "origin_kind") == "group")
        return { "group", text(topic, "group_id") };
    return { "contact", text(topic["chat"], orvik.c_str()) };
}

// Contact ids mean something only from one orvik's view, so both chats must be taken for the same
// orvik.
bool same_chat(Chat const& a, Chat const& b) { return a.kind == b.kind && a.id == b.id; }

// A topic in one of these states can no longer be controlled or withdrawn from, and its open
// invitations stop being pending.
bool terminal(std::string const& state) { return state == "completed" || state == "ended" || state == "failed"; }

// With invited_at_ms 1000 and a delay of 500 the invitation arrives at 1500, that moment included.
// Without a delay it has arrived at once.
bool arrived(Json const& world, Json const& member)
{
    auto delay = common::integer_at(world, "invite_delay_ms").value_or(0);
    return now_ms() >= common::integer_at(member, "invited_at_ms").value_or(0) + delay;
}

// An orvik sees a topic once it takes part, or once its invitation arrived.
bool sees(Json const& world, Json const& topic, std::string const& orvik)
{
    auto member = member_for(topic, orvik);
    return member && (text(*member, "participation") != "invited" || arrived(world, *member));
}

std::string coordinator_of(Json const& topic) { return text(topic, "coordinator"); }

// The orvik must be a member of the topic, because the lookup is dereferenced without a check;
// topic_row and status_for need the same.
Json context_for(Json const& topic, std::string const& orvik)
{
    auto const& member = *member_for(topic, orvik);
    Json context = Json::object();
    context["origin"] = origin_json(chat_of(topic, orvik));
    context["root_task_id"] = topic["task_id"];
    context["episode"] = member["episode"];
    context["invitation_ref"] = "inv-" + text(topic, "task_id");
    context["mode"] = "joint";
    context["local_role"] = member["role"];
    context["coordinator_is_local"] = coordinator_of(topic) == orvik;
    context["withdrawn"] = member.value("withdrawn", false);
    return context;
}

Json participants_of(Json const& topic)
{
    Json out = Json::array();
    for (auto const& member : topic["members"]) {
        Json row = Json::object();
        row["participant_ref"] = member["ref"];
        row["role"] = member["role"];
        row["accepted"] = member.value("accepted", false);
        row["available"] = !member.value("withdrawn", false);
        out.push_back(row);
    }
    return out;
}

Json topic_row(Json const& topic, std::string const& orvik)
{
    auto const& member = *member_for(topic, orvik);
    auto state = text(topic, "state");
    bool coordinates = coordinator_of(topic) == orvik;
    auto participation = text(member, "participation");
    // The starter counts as taking part although it never accepted an invitation. An invited orvik
    // does not, so it can neither withdraw nor give input until it has joined.
    bool in = participation == "joined" || participation == "starter";
    Json row = Json::object();
    row["task_id"] = topic["task_id"];
    row["title"] = topic["title"];
    row["title_truncated"] = false;
    if (topic.contains("name"))
        row["name"] = topic["name"];
    row["state"] = state;
    row["participants"] = participants_of(topic);
    row["local_participant_ref"] = member["ref"];
    row["approval_topic_ref"] = member["episode"];
    // can_control and can_withdraw are never both true: the coordinator controls the topic, the
    // others who take part may leave it, and a terminal state switches both off.
    row["can_control"] = coordinates && !terminal(state);
    row["can_withdraw"] = !coordinates && in && !terminal(state);
    row["can_input"] = in && state == "input-required";
    row["participation_notice"] = nullptr;
    row["context"] = context_for(topic, orvik);
    return row;
}

Json invite_for(Json const& topic, std::string const& orvik)
{
    auto chat = chat_of(topic, orvik);
    Json exact = Json::object();
    exact["source_message_id"] = "msg-" + text(topic, "task_id");
    // start_topic stores the title as the text of the "task.invite" entry, so this hash equals the
    // content_hash thread_items reports for that entry.
    exact["body_sha256"] = common::sha256_hex(text(topic, "title"));
    exact[chat.kind == "contact" ? "contact_id" : "group_id"] = chat.id;
    Json invite = Json::object();
    invite["kind"] = chat.kind;
    invite["exact"] = exact;
    return invite;
}

bool pending_invite(Json const& world, Json const& topic, std::string const& orvik)
{
    auto member = member_for(topic, orvik);
    return member && text(*member, "participation") == "invited" && arrived(world, *member)
        && !terminal(text(topic, "state"));
}

// One counter serves every prefix, so numbers are unique across kinds but not consecutive within
// one. In a world without next_id the first topic is task-1 and its invite entry ev-2. The number
// stays taken only if the caller writes the world back.
std::string next_id(Json& world, char const* prefix)
{
    auto n = common::integer_at(world, "next_id").value_or(1);
    world["next_id"] = n + 1;
    return prefix + std::to_string(n);
}

void add_entry(Json& world, Json& topic, std::string const& author_ref, std::string kind, std::string text,
               bool by_owner)
{
    Json entry = Json::object();
    entry["event_ref"] = next_id(world, "ev-");
    entry["author_ref"] = author_ref;
    entry["kind"] = std::move(kind);
    entry["text"] = std::move(text);
    entry["reply_to"] = nullptr;
    if (by_owner)
        entry["by_owner"] = true;
    topic["entries"].push_back(entry);
    topic["last_activity_at_ms"] = now_ms();
}

Json& new_member(Json& topic, std::string ref, Json orvik, std::string role, std::string participation)
{
    Json member = Json::object();
    member["ref"] = std::move(ref);
    member["orvik"] = std::move(orvik);
    member["role"] = std::move(role);
    // Must come before participation is moved from on the next line, or the comparison would see a
    // moved-from string.
    member["accepted"] = participation == "starter";
    member["participation"] = std::move(participation);
    // Reads the ref back from member because the parameter was moved from above. The episode joins
    // the task id and the ref's first 8 characters, so it differs from topic to topic for the same
    // member.
    member["episode"] = "ep-" + text(topic, "task_id") + "-" + member["ref"].get<std::string>().substr(0, 8);
    member["delivery"] = "none";
    member["invited_at_ms"] = now_ms();
    topic["members"].push_back(member);
    // The reference points into the members array, so adding another member may invalidate it.
    return topic["members"].back();
}

// A new collaboration started by `orvik` in `chat` with the picked member refs.
Json& start_topic(Json& world, std::string const& orvik, Chat const& chat, std::string title,
                  std::optional<std::string> name, std::vector<std::string> const& picked)
{
    Json topic = Json::object();
    topic["task_id"] = next_id(world, "task-");
    topic["origin_kind"] = chat.kind;
    topic["title"] = title;
    if (name)
        topic["name"] = *name;
    topic["state"] = "submitted";
    topic["coordinator"] = orvik;
    topic["created_at_ms"] = now_ms();
    topic["members"] = Json::array();
    topic["entries"] = Json::array();
    if (chat.kind == "group") {
        topic["group_id"] = chat.id;
    } else {
        topic["chat"] = Json::object();
        topic["chat"][orvik] = chat.id;
    }
    new_member(topic, orvik_ref(orvik), orvik, "initiator", "starter");
    if (chat.kind == "group") {
        auto const& group = *group_of(world, chat.id);
        // Members are added in the order they were picked. A ref that matches nobody in the group
        // is skipped without an error.
        for (auto const& ref : picked)
            for (auto const& member : at(group, "members"))
                if (member_ref_of(member) == ref)
                    new_member(topic, ref, member.contains("orvik") ? member["orvik"] : Json(nullptr), "responder",
                               "invited");
    } else {
        auto peer = peer_orvik(world, orvik, chat.id);
        if (!peer.empty()) {
            // Records the starter under the peer's own contact id, which chat_of needs to answer
            // from the peer's side. It is empty when the peer has no contact for the starter.
            topic["chat"][peer] = contact_for(world, peer, orvik);
            new_member(topic, orvik_ref(peer), peer, "responder", "invited");
        } else {
            // A contact that is no orvik here gets a null orvik id.
            new_member(topic, contact_ref(chat.id), nullptr, "responder", "invited");
        }
    }
    // The entry has to be added before the push_back, which stores a copy: a later change to the
    // local topic would not reach the world.
    add_entry(world, topic, orvik_ref(orvik), "task.invite", title);
    world["topics"].push_back(topic);
    return world["topics"].back();
}

// Accepts 64 lowercase hex digits; the same digest in capitals is refused. The string test comes
// first because get_ref throws on other types.
bool is_hash(Json const& value)
{
    if (!value.is_string())
        return false;
    auto const& text = value.get_ref<std::string const&>();
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return std::isxdigit(c) && !std::isupper(c); });
}

// ---------------------------------------------------------------------------
// Threads and status.

// Splits text into pieces of at most `size` bytes, never inside a character.
std::vector<std::pair<std::size_t, std::string>> chunks(std::string const& text, std::size_t size)
{
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t at = 0;
    // The body runs at least once, so an empty text still yields one empty piece at offset 0 and
    // its entry shows up in the thread.
    do {
        auto end = std::min(text.size(), at + size);
        // Steps back while the cut would fall on a UTF-8 continuation byte. "abcé" is 5 bytes;
        // with size 4 the cut moves from 4 to 3, giving "abc" at offset 0 and "é" at offset 3.
        while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        // When one character is longer than size, stepping back reaches the piece's own start.
        // Taking the full size then keeps the loop moving.
        if (end == at)
            end = std::min(text.size(), at + size);
        out.emplace_back(at, text.substr(at, end - at));
        at = end;
    } while (at < text.size());
    return out;
}

Json thread_items(Json const& world, Json const& topic, std::string const& local_ref)
{
    // At least 1, because with a size of 0 chunks would never advance.
    auto size = static_cast<std::size_t>(std::max<std::int64_t>(1, common::integer_at(world, "chunk_bytes").value_or(16)));
    Json items = Json::array();
    for (auto const& entry : topic["entries"]) {
        auto words = text(entry, "text");
        // Hashes the whole text, not the piece, so every chunk of an entry carries the same
        // content_hash and the joined text can be checked against it.
        auto hash = common::sha256_hex(words);
        auto pieces = chunks(words, size);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Json item = Json::object();
            item["event_ref"] = entry["event_ref"];
            item["author_contact_id"] = entry["author_ref"];
            item["source"] = entry["author_ref"] == Json(local_ref) ? "local" : "peer_topic";
            item["kind"] = entry["kind"];
            item["text"] = pieces[i].second;
            item["byte_offset"] = pieces[i].first;
            item["complete"] = i + 1 == pieces.size();
            item["content_hash"] = hash;
            item["reply_to"] = entry["reply_to"];
            if (entry.contains("by_owner"))
                item["by_owner"] = entry["by_owner"];
            items.push_back(item);
        }
    }
    return items;
}

std::int64_t message_count(Json const& topic)
{
    std::int64_t n = 0;
    for (auto const& entry : topic["entries"])
        for (auto kind : kCountedKinds)
            n += entry["kind"] == Json(kind);
    return n;
}

Json status_for(Json const& world, Json const& topic, std::string const& orvik)
{
    auto const& local = *member_for(topic, orvik);
    Json status = Json::object();
    status["version"] = common::integer_at(world, "status_version").value_or(2);
    Json local_part = Json::object();
    local_part["participant_ref"] = local["ref"];
    local_part["role"] = local["role"];
    local_part["delivery"] = local.value("delivery", "none");
    local_part["participation"] = local["participation"];
    // Only "joined" counts here, so the starter gets false, unlike can_input in topic_row, which
    // includes it.
    local_part["can_reply"] = text(local, "participation") == "joined";
    status["local"] = local_part;
    status["members"] = Json::array();
    bool anyone_in = false;
    std::int64_t expires = 0;
    for (auto const& member : topic["members"]) {
        // The asking orvik is already reported under "local", so its own row is left out.
        if (text(member, "orvik") == orvik && !member["orvik"].is_null())
            continue;
        Json row = Json::object();
        row["participant_ref"] = member["ref"];
        row["role"] = member["role"];
        row["accepted"] = member.value("accepted", false);
        row["participation"] = member["participation"];
        row["last_asked_at_ms"] = member.value("last_asked_at_ms", Json(nullptr));
        row["last_replied_at_ms"] = member.value("last_replied_at_ms", Json(nullptr));
        row["awaiting_reply"] = member.value("awaiting_reply", false);
        status["members"].push_back(row);
        anyone_in = anyone_in || text(member, "participation") == "joined";
        // Each invitation runs for 86,400,000 ms, which is 24 hours, and the latest end among
        // those still invited is reported. With nobody invited expires stays 0 and is sent as
        // null.
        if (text(member, "participation") == "invited")
            expires = std::max(expires, common::integer_at(member, "invited_at_ms").value_or(0) + 86'400'000);
    }
    auto state = text(topic, "state");
    Json part = Json::object();
    part["state"] = state;
    part["message_count"] = message_count(topic);
    part["last_activity_at_ms"] = topic.value("last_activity_at_ms", Json(nullptr));
    part["has_final_result"] = topic.contains("final_result_ref") && !topic["final_result_ref"].is_null();
    // Marks a topic that ended before anyone else took part. ever_joined covers members who joined
    // and have since changed state.
    part["not_started"] = state == "ended" && !anyone_in && !topic.value("ever_joined", false);
    part["invite_expires_at_ms"] = expires ? Json(expires) : Json(nullptr);
    part["nobody_has_turn"] = topic.value("nobody_has_turn", false);
    part["final_result_ref"] = topic.value("final_result_ref", Json(nullptr));
    part["final_result_author_ref"] = topic.value("final_result_author_ref", Json(nullptr));
    status["topic"] = part;
    status["input_request"] = topic.value("input_request", Json(nullptr));
    return status;
}

}
