/*
 * Answers the collaboration POST routes from a JSON world kept on disk: a parsed request loads the
 * world, runs one handler on it and saves it again, all under one lock. collaboration_route picks
 * the handler by the rest of the path; handlers return a Reply and never get the socket. The
 * writing handlers finish their checks before their first change to a topic or proposal, so a
 * refusal leaves those as they were. The action and continue routes also pass through a store of
 * earlier answers, keyed by orvik and request id.
 */
#include "standin/collaboration.h"
#include "standin/store.h"
#include "standin/collaboration_world.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace quillmere::standin {

using namespace collaboration;

namespace {

using common::Json;

// The closing slash belongs to the prefix, so cutting it off leaves a bare route name:
// "/api/v1/collaboration/proposals/list" becomes "proposals/list", the form the set of known
// routes holds.
constexpr std::string_view kCollaborationPrefix = "/api/v1/collaboration/";

// ---------------------------------------------------------------------------
// Reads.

Reply list_page(Json const& world, std::string const& orvik, Chat const& chat, Json const& action)
{
    // A cursor is a letter and a decimal offset; null means the start. The letter keeps the two
    // lists apart: "t10" gives 10 as "after" but is refused as "invite_after", which wants an "i".
    // A letter without digits is refused by the size test.
    auto offset_of = [](Json const& cursor, char prefix) -> std::optional<std::size_t> {
        if (cursor.is_null())
            return 0;
        if (!cursor.is_string())
            return std::nullopt;
        auto const& text = cursor.get_ref<std::string const&>();
        if (text.size() < 2 || text[0] != prefix || !std::all_of(text.begin() + 1, text.end(), ::isdigit))
            return std::nullopt;
        return std::stoul(text.substr(1));
    };
    auto after = offset_of(action.value("after", Json(nullptr)), 't');
    auto invite_after = offset_of(action.value("invite_after", Json(nullptr)), 'i');
    auto limit = common::integer_at(action, "limit");
    // The limit has no default: a missing one is refused like 0 or 51. An offset past the end is
    // no error, it gives an empty page with a null cursor.
    if (!after || !invite_after || !limit || *limit < 1 || *limit > 50)
        return refused(invalid("The list cursor or limit can't be read."));
    // Pointers into the world, valid because nothing changes it during a read. A topic with a
    // waiting invitation goes into both lists, so the two offsets count different things and move
    // on independently.
    std::vector<Json const*> topics, invites;
    for (auto const& topic : at(world, "topics")) {
        if (!sees(world, topic, orvik) || !same_chat(chat_of(topic, orvik), chat))
            continue;
        topics.push_back(&topic);
        if (pending_invite(world, topic, orvik))
            invites.push_back(&topic);
    }
    auto count = static_cast<std::size_t>(*limit);
    Json data = Json::object();
    data["origin"] = origin_json(chat);
    data["topics"] = Json::array();
    for (std::size_t i = *after; i < topics.size() && i < *after + count; ++i)
        data["topics"].push_back(topic_row(*topics[i], orvik));
    data["invites"] = Json::array();
    for (std::size_t i = *invite_after; i < invites.size() && i < *invite_after + count; ++i) {
        // An invitation row is built by hand instead of with topic_row. Its "invite" object is
        // what the page must send back unchanged to accept or decline, as answer_invite compares
        // it whole.
        Json row = Json::object();
        row["task_id"] = (*invites[i])["task_id"];
        row["title"] = (*invites[i])["title"];
        row["role"] = "responder";
        row["invite"] = invite_for(*invites[i], orvik);
        data["invites"].push_back(row);
    }
    // With 12 topics, limit 5 and "t5", this page holds rows 5 to 9 and the next cursor is "t10".
    // That page holds rows 10 and 11, and as 15 is not below 12 its cursor is null. Offsets count
    // the topics of this orvik in this chat, not the whole world.
    data["next_cursor"] = *after + count < topics.size() ? Json("t" + std::to_string(*after + count)) : Json(nullptr);
    data["next_invite_cursor"]
        = *invite_after + count < invites.size() ? Json("i" + std::to_string(*invite_after + count)) : Json(nullptr);
    data["group_visible"] = chat.kind == "group";
    if (chat.kind == "group") {
        // A group the world doesn't know is shown as one with the asking orvik alone in it, so the
        // two helpers below get the shape they work on. create doesn't use this fallback and
        // refuses an unknown group.
        auto known = group_of(world, chat.id);
        Json alone { { "epoch", "1" }, { "members", Json::array({ Json { { "orvik", orvik } } }) } };
        auto const& group = known ? *known : alone;
        data["selectable_members"] = selectable_members(group, orvik);
        data["group_fence"] = group_fence(group);
    } else {
        data["selectable_members"] = Json::array();
    }
    return answered(data);
}

// Gives one page of a collaboration's thread as this orvik sees it. The episode in the cursor ties
// the paging to one stay of the member in the topic.
Reply thread_page(Json const& world, std::string const& orvik, Chat const& chat, Json const& action)
{
    auto task_id = text(action, "task_id");
    // find_topic wants a world it could change. The result is kept as a pointer to const, so this
    // read still can't write through it.
    Json const* topic = find_topic(const_cast<Json&>(world), task_id);
    // An unknown task, one this orvik doesn't see and one of another chat all get the same answer.
    if (!topic || !sees(world, *topic, orvik) || !same_chat(chat_of(*topic, orvik), chat))
        return refused({ 404, "collaboration_stale_or_not_allowed", "That collaboration isn't in this chat." });
    // The member record is used without a test for null, so this line has to stay behind the
    // visibility check above.
    auto const& member = *member_for(*topic, orvik);
    auto cursor = action.value("cursor", Json(nullptr));
    std::size_t offset = 0;
    if (!cursor.is_null()) {
        // A cursor counts only for the task and episode it was made for; after the episode
        // changed, its offset could point into a different list of items, so the reader has to
        // begin again. A negative or fractional offset is refused too.
        if (!cursor.is_object() || cursor.value("task_id", Json()) != Json(task_id)
            || cursor.value("episode", Json()) != member["episode"] || !at(cursor, "offset").is_number_unsigned())
            return refused(invalid("The thread cursor can't be read."));
        offset = at(cursor, "offset").get<std::size_t>();
    }
    auto items = thread_items(world, *topic, text(member, "ref"));
    // The page size comes from the world, so a test can force many pages; without it a page has 4
    // items. It is at least 1, because a size of 0 would hand out the same offset as "next"
    // forever.
    auto per_page = static_cast<std::size_t>(std::max<std::int64_t>(1, common::integer_at(world, "page_items").value_or(4)));
    Json thread = Json::object();
    thread["task_id"] = task_id;
    auto state = text(*topic, "state");
    // The world stores "ended" but the thread says "canceled"; every other state goes out as
    // stored. The control answer of task_action sends the stored word instead.
    thread["state"] = state == "ended" ? "canceled" : state;
    thread["items"] = Json::array();
    for (std::size_t i = offset; i < items.size() && i < offset + per_page; ++i)
        thread["items"].push_back(items[i]);
    thread["delivery_failures"] = Json::array();
    thread["participants"] = participants_of(*topic);
    thread["local_participant_ref"] = member["ref"];
    thread["participation_notice"] = nullptr;
    thread["parent_task_id"] = nullptr;
    // With 9 items at 4 a page the offsets run 0, 4, 8. The last page holds one item, and as 12 is
    // not below 9 its "next" is null.
    if (offset + per_page < items.size())
        thread["next"] = Json { { "task_id", task_id }, { "episode", member["episode"] }, { "offset", offset + per_page } };
    else
        thread["next"] = nullptr;
    Json data = Json::object();
    data["origin"] = origin_json(chat);
    data["context"] = context_for(*topic, orvik);
    data["thread"] = thread;
    // The status goes with the first page only; a reader that follows "next" must keep the one it
    // got.
    if (offset == 0)
        data["collaboration_status"] = status_for(world, *topic, orvik);
    return answered(data);
}

// Unlike the other invitation list this one isn't bound to a chat: it runs over all topics, and
// each row carries its own origin so the reader knows where to answer.
Reply pending_invites(Json const& world, std::string const& orvik)
{
    Json rows = Json::array();
    for (auto const& topic : at(world, "topics")) {
        if (!pending_invite(world, topic, orvik))
            continue;
        Json row = Json::object();
        row["origin"] = origin_json(chat_of(topic, orvik));
        row["task_id"] = topic["task_id"];
        row["title"] = topic["title"];
        // The key is left out when the topic has no name, rather than sent as null.
        if (topic.contains("name"))
            row["name"] = topic["name"];
        row["mode"] = "joint";
        // An invitation is shown as running out 24 hours after it was made: one from 1,000 ms
        // expires at 86,401,000. A member without a time counts as invited at 0. The value is only
        // reported here, nothing in this function drops a row by it.
        row["expires_at_ms"] = common::integer_at(*member_for(topic, orvik), "invited_at_ms").value_or(0) + 86'400'000;
        row["invite"] = invite_for(topic, orvik);
        rows.push_back(row);
    }
    return answered(Json { { "invites", rows } });
}

Reply proposal_list(Json const& world, std::string const& orvik)
{
    Json rows = Json::array();
    for (auto const& proposal : at(world, "proposals")) {
        // A proposal without a state counts as waiting. proposal_start and proposal_dismiss use
        // the same default, and the three have to agree, or a listed proposal couldn't be started.
        if (text(proposal, "orvik") != orvik || proposal.value("state", "waiting") != "waiting")
            continue;
        Json row = Json::object();
        // Missing members become null, so every row has the same keys whatever the world holds.
        for (auto key : { "proposal_id", "conversation", "title", "text", "members" })
            row[key] = proposal.value(key, Json(nullptr));
        row["created_at_ms"] = proposal.value("created_at_ms", Json(1));
        rows.push_back(row);
    }
    return answered(Json { { "proposals", rows } });
}

// ---------------------------------------------------------------------------
// Writes.

std::optional<Refusal> episode_refusal(Json const& topic, std::string const& orvik, Json const& expected)
{
    // The episode works as a version of the membership: the page sends the one it saw, and any
    // difference means it decided on old data. A caller without a member record gets the same
    // refusal. The comparison is between JSON values, so the number 3 doesn't match the string
    // "3".
    auto member = member_for(topic, orvik);
    if (!member || (*member)["episode"] != expected)
        return Refusal { 409, "collaboration_stale_or_not_allowed", "This collaboration changed meanwhile." };
    return std::nullopt;
}

// Checks run from the shape of the request over the group and the picks to the name, and only then
// is the topic started. The order decides which error a request with several problems gets.
Reply create(Json& world, std::string const& orvik, Chat const& chat, Json const& action, Json const& name)
{
    auto title = text(action, "title");
    // A title of nothing but white space is refused, though the title is passed on untrimmed. The
    // selection must be an array in a contact chat too, where it has to be empty.
    if (common::trim(title).empty() || action.value("mode", Json()) != Json("joint") || !at(action, "selection").is_array())
        return refused(invalid("The collaboration to start can't be read."));
    std::vector<std::string> picked;
    for (auto const& pick : at(action, "selection")) {
        if (!pick.is_object() || !is_hash(pick.value("member_ref", Json())) || pick.value("role", Json()) != Json("responder"))
            return refused(invalid("A picked member can't be read."));
        picked.push_back(pick["member_ref"].get<std::string>());
    }
    if (chat.kind == "group") {
        if (!group_of(world, chat.id))
            return refused({ 409, "collaboration_stale_or_not_allowed", "Nobody else is in this group." });
        auto const& group = *group_of(world, chat.id);
        // The page got its fence from list_page and sends it back here. It is compared with the
        // fence of the group as it is now, so picks made from an outdated member list are refused
        // before any of them is looked at.
        if (action.value("expected_group", Json()) != group_fence(group))
            return refused({ 409, "collaboration_stale_or_not_allowed", "Who is in this group changed." });
        if (picked.empty())
            return refused(invalid("Pick at least one member."));
        // The selectable members include the asking orvik itself, marked "is_local". The loop
        // below therefore tests that mark as well as the ref, or an orvik could invite itself.
        auto selectable = selectable_members(group, orvik);
        for (auto const& ref : picked) {
            bool ok = false;
            for (auto const& member : selectable)
                ok = ok || (member["member_ref"] == Json(ref) && !member["is_local"].get<bool>());
            if (!ok)
                return refused({ 409, "collaboration_stale_or_not_allowed", "A picked member can't be invited." });
        }
    } else if (!picked.empty() || !action.value("expected_group", Json()).is_null()) {
        // action_shape_ok demands the "expected_group" key for every create, so a contact chat
        // sends it as an explicit null with an empty selection.
        return refused(invalid("A contact chat picks no members."));
    }
    std::optional<std::string> short_name;
    // The name is optional: anything but a string, or only white space, starts the topic without
    // one. The list of refused names is matched exactly and comes before the length test.
    if (name.is_string()) {
        auto text = name.get<std::string>();
        for (auto const& bad : at(world, "refused_names"))
            if (bad == Json(text))
                return refused({ 422, "collaboration_name_refused", "That name can't be used." });
        // The limit counts bytes, not letters: 120 ASCII letters pass and 121 don't, while letters
        // that take two bytes in UTF-8 reach it at 60.
        if (text.size() > 120)
            return refused({ 422, "collaboration_name_too_long", "That name is too long." });
        if (!common::trim(text).empty())
            short_name = text;
    }
    auto& topic = start_topic(world, orvik, chat, title, short_name, picked);
    return answered(Json { { "created", true }, { "topic", topic_row(topic, orvik) } });
}

// Makes an invited member a joined one. It checks nothing itself: answer_invite and
// own_orvik_accept must first have made sure that the invitation is still waiting.
Reply accept(Json& world, Json& topic, std::string const& orvik)
{
    // Objects keep their members in one vector: adding a member to the topic
    // moves every member record, so the member is changed first.
    auto& member = *member_for(topic, orvik);
    member["participation"] = "joined";
    member["accepted"] = true;
    // The ref is copied while the member record is still in place, since the next line may add a
    // key to the topic and "member" must not be used after that.
    auto ref = text(member, "ref");
    topic["ever_joined"] = true;
    // The first accept sets a submitted topic going. Any other state stays, so joining a suspended
    // one doesn't resume it.
    if (text(topic, "state") == "submitted")
        topic["state"] = "working";
    add_entry(world, topic, ref, "task.accept", "");
    return answered(Json { { "accepted", true }, { "context", context_for(topic, orvik) } });
}

Reply answer_invite(Json& world, std::string const& orvik, Chat const& chat, Json const& action, bool yes)
{
    auto const& invite = action.value("invite", Json());
    for (auto& topic : world["topics"]) {
        // The invitation sent must equal the one invite_for builds now, so an outdated copy
        // matches no topic and ends in the refusal below the loop.
        if (!pending_invite(world, topic, orvik) || !same_chat(chat_of(topic, orvik), chat)
            || invite_for(topic, orvik) != invite)
            continue;
        if (yes)
            return accept(world, topic, orvik);
        auto& member = *member_for(topic, orvik);
        member["participation"] = "declined";
        add_entry(world, topic, text(member, "ref"), "task.decline", "");
        // The topic ends once nobody but the starter is left undecided or in it. With two invited
        // members, the first decline leaves the other as "invited" and the topic open; the second
        // ends it. A member who joined or left also keeps it from ending here.
        bool all_declined = true;
        for (auto const& other : topic["members"])
            all_declined = all_declined
                && (text(other, "participation") == "starter" || text(other, "participation") == "declined");
        if (all_declined)
            topic["state"] = "ended";
        return answered(Json { { "declined", true } });
    }
    return refused({ 409, "collaboration_stale_or_not_allowed", "That invitation isn't waiting any more." });
}

// Handles answers to a question, leaving, and the coordinator's controls. Visibility is tested
// first, then the episode, then the right to do the particular thing, so an outdated page hears
// that it is outdated before it hears that it may not.
Reply task_action(Json& world, std::string const& orvik, Chat const& chat, Json const& action)
{
    auto kind = text(action, "kind");
    auto topic = find_topic(world, text(action, "task_id"));
    if (!topic || !sees(world, *topic, orvik) || !same_chat(chat_of(*topic, orvik), chat))
        return refused({ 404, "collaboration_stale_or_not_allowed", "That collaboration isn't in this chat." });
    if (auto stale = episode_refusal(*topic, orvik, action.value("expected_episode", Json())))
        return refused(*stale);
    // The rights are read from the same row the page is given, so a button shown and an action
    // allowed can't drift apart. The row is a snapshot from before the change; the answers below
    // build a new one.
    auto row = topic_row(*topic, orvik);
    auto& member = *member_for(*topic, orvik);
    auto ref = text(member, "ref");
    if (kind == "input") {
        if (!row["can_input"].get<bool>() || !at(action, "text").is_string())
            return refused({ 409, "collaboration_stale_or_not_allowed", "No question waits for an answer." });
        // The text goes into the thread before the question is cleared and the topic is set back
        // to working.
        add_entry(world, *topic, ref, "task.input_provide", at(action, "text").get<std::string>());
        (*topic)["state"] = "working";
        (*topic).erase("input_request");
        return answered(Json { { "provided", true }, { "topic", topic_row(*topic, orvik) } });
    }
    if (kind == "withdraw") {
        if (!row["can_withdraw"].get<bool>())
            return refused({ 409, "collaboration_stale_or_not_allowed", "This ORvik can't leave it." });
        // Leaving is logged as "task.decline", just like turning down an invitation; the "left"
        // participation and the "withdrawn" mark tell the two apart. The topic's state isn't
        // touched.
        member["participation"] = "left";
        member["withdrawn"] = true;
        add_entry(world, *topic, ref, "task.decline", "");
        return answered(Json { { "withdrawn", true }, { "topic", topic_row(*topic, orvik) } });
    }
    auto control = text(action, "control");
    if (!row["can_control"].get<bool>())
        return refused({ 403, "collaboration_owner_only", "Only the coordinator controls it." });
    bool stop_sent = false;
    if (control == "pause") {
        (*topic)["state"] = "suspended";
        add_entry(world, *topic, ref, "task.suspend", "");
    } else if (control == "resume") {
        (*topic)["state"] = "working";
        add_entry(world, *topic, ref, "task.resume", "");
    } else {
        // This branch is the cancel: action_shape_ok lets just pause, resume and cancel through,
        // so a new control word added there needs its own branch here or it would end the topic. A
        // stop message counts as sent only if someone besides the caller had accepted; with
        // invitations still open there is nobody to stop.
        for (auto const& other : (*topic)["members"])
            stop_sent = stop_sent || (other["ref"] != Json(ref) && other.value("accepted", false));
        (*topic)["state"] = "ended";
        if (stop_sent)
            member["delivery"] = "stop_sent";
        add_entry(world, *topic, ref, "task.cancel", "");
    }
    Json answer = Json::object();
    answer["task_id"] = (*topic)["task_id"];
    answer["state"] = (*topic)["state"];
    answer["stop_message_sent"] = stop_sent;
    return answered(Json { { "control", answer } });
}

// The page's action object: its kind and the members that kind carries.
bool action_shape_ok(Json const& action)
{
    // Tests only what each kind needs to be dispatched. For a create, what is inside the selection
    // and the expected group is left for create to judge.
    if (!action.is_object())
        return false;
    auto kind = text(action, "kind");
    auto has_text = [&](char const* key) { return action.contains(key) && action[key].is_string(); };
    if (kind == "create")
        return has_text("title") && action.contains("selection") && action.contains("expected_group");
    if (kind == "accept" || kind == "decline")
        return action.contains("invite") && at(action, "invite").is_object();
    if (kind == "input")
        return has_text("task_id") && has_text("expected_episode") && has_text("text");
    if (kind == "withdraw")
        return has_text("task_id") && has_text("expected_episode");
    if (kind == "control") {
        auto control = text(action, "control");
        return has_text("task_id") && has_text("expected_episode")
            && (control == "pause" || control == "resume" || control == "cancel");
    }
    return false;
}

// The chat is read and access to it is checked before the action is looked at, so a request for a
// closed chat gets the chat's refusal even if its action is malformed.
Reply action_route(Json& world, std::string const& orvik, Json const& body)
{
    auto chat = read_origin(body.value("origin", Json()));
    if (!chat)
        return refused(invalid("The chat of this request can't be read."));
    if (auto refusal = chat_refusal(world, orvik, *chat))
        return refused(*refusal);
    auto const& action = body.value("action", Json());
    if (!action_shape_ok(action))
        return refused(invalid("The choice in this request can't be read."));
    auto kind = text(action, "kind");
    if (kind == "create")
        return create(world, orvik, *chat, action, body.value("name", Json()));
    if (kind == "accept" || kind == "decline")
        return answer_invite(world, orvik, *chat, action, kind == "accept");
    return task_action(world, orvik, *chat, action);
}

Reply continue_route(Json& world, std::string const& orvik, Json const& body)
{
    auto chat = read_origin(body.value("origin", Json()));
    if (!chat || !at(body, "task_id").is_string() || !at(body, "expected_episode").is_string())
        return refused(invalid("This Continue can't be read."));
    auto topic = find_topic(world, at(body, "task_id").get<std::string>());
    if (!topic || !sees(world, *topic, orvik) || !same_chat(chat_of(*topic, orvik), *chat))
        return refused({ 404, "collaboration_stale_or_not_allowed", "That collaboration isn't in this chat." });
    if (auto stale = episode_refusal(*topic, orvik, at(body, "expected_episode")))
        return refused(*stale);
    // No note at all is fine, but a note that is present must be a string with something in it; an
    // explicit null is refused as empty.
    if (body.contains("note") && (!at(body, "note").is_string() || common::trim(at(body, "note").get<std::string>()).empty()))
        return refused({ 422, "collaboration_note_empty", "The note is empty." });
    // From here on each refusal has its own code, so the order matters: someone who isn't the
    // starter is told so even when the topic has ended.
    auto state = text(*topic, "state");
    if (coordinator_of(*topic) != orvik)
        return refused({ 409, "collaboration_continue_not_starter", "Only the starter can continue it." });
    if (terminal(state))
        return refused({ 409, "collaboration_continue_finished", "It has ended." });
    if (state == "suspended" || state == "submitted")
        return refused({ 409, "collaboration_continue_not_running", "It isn't running." });
    // Only "joined" counts. A topic whose other members are still invited, declined or left has
    // nobody to continue with.
    bool anyone_in = false;
    for (auto const& member : (*topic)["members"])
        anyone_in = anyone_in || text(member, "participation") == "joined";
    if (!anyone_in)
        return refused({ 409, "collaboration_continue_nobody_in", "Nobody else is in it." });
    auto& member = *member_for(*topic, orvik);
    add_entry(world, *topic, text(member, "ref"), "owner.continue", text(body, "note"), true);
    member["delivery"] = "sent";
    (*topic)["nobody_has_turn"] = false;
    return answered(Json { { "continued", true }, { "task_id", (*topic)["task_id"] } });
}

// Looks for the owner along with the id, so another orvik's proposal appears as missing. The
// pointer leads into the world's array and must be fetched again after anything that may move it.
Json* find_proposal(Json& world, std::string const& orvik, std::string const& id)
{
    for (auto& proposal : world["proposals"])
        if (text(proposal, "proposal_id") == id && text(proposal, "orvik") == orvik)
            return &proposal;
    return nullptr;
}

// This route doesn't go through idempotent; the proposal's own state keeps a second Start from
// making a second topic, and the task id stored at the end is what the repeat is answered with.
Reply proposal_start(Json& world, std::string const& orvik, Json const& body)
{
    if (!at(body, "proposal_id").is_string() || !at(body, "member_refs").is_array())
        return refused(invalid("This Start can't be read."));
    auto proposal = find_proposal(world, orvik, at(body, "proposal_id").get<std::string>());
    if (!proposal)
        return refused({ 404, "collaboration_proposal_not_waiting", "That proposal isn't waiting." });
    // A repeated Start of one proposal is the same start.
    if (proposal->value("state", "waiting") == "started")
        return answered(Json { { "task_id", (*proposal)["task_id"] } });
    if (proposal->value("state", "waiting") != "waiting")
        return refused({ 409, "collaboration_proposal_not_waiting", "That proposal isn't waiting." });
    auto chat = read_origin(proposal->value("conversation", Json()));
    if (!chat)
        return refused({ 409, "collaboration_stale_or_not_allowed", "That proposal can't be started." });
    // Members are checked twice: each ref must be one the proposal names and marks as valid, and
    // in a group it must also be selectable now, as the group may have changed since the proposal
    // was made.
    std::vector<std::string> picked;
    for (auto const& ref : at(body, "member_refs")) {
        bool named = false;
        for (auto const& member : (*proposal)["members"])
            named = named || (member.value("member_ref", Json()) == ref && member.value("valid", false));
        if (!ref.is_string() || !named)
            return refused({ 409, "collaboration_proposal_changed", "The proposal's members changed." });
        picked.push_back(ref.get<std::string>());
    }
    if (chat->kind == "group") {
        // Only a group needs a pick; in a contact chat an empty list is accepted.
        if (picked.empty())
            return refused({ 409, "collaboration_proposal_no_members", "Nobody can be invited." });
        auto group = group_of(world, chat->id);
        if (!group || !group_has_orvik(*group, orvik))
            return refused({ 409, "collaboration_stale_or_not_allowed", "That proposal can't be started." });
        auto selectable = selectable_members(*group, orvik);
        for (auto const& ref : picked) {
            bool ok = false;
            for (auto const& member : selectable)
                ok = ok || member["member_ref"] == Json(ref);
            if (!ok)
                return refused({ 409, "collaboration_proposal_changed", "Who can take part changed." });
        }
    }
    // The title is copied and the state set before the topic is started, because the proposal
    // pointer may not be used afterwards.
    auto name = text(*proposal, "title");
    (*proposal)["state"] = "started";
    auto& topic = start_topic(world, orvik, *chat, text(*proposal, "text"),
                              common::trim(name).empty() ? std::nullopt : std::optional(name), picked);
    auto task_id = topic["task_id"];
    // Starting may have moved the proposals: find it again.
    (*find_proposal(world, orvik, at(body, "proposal_id").get<std::string>()))["task_id"] = task_id;
    return answered(Json { { "task_id", task_id } });
}

// Dismissing never fails for a proposal that is unknown, started or already dismissed: the answer
// is then "dismissed": false and nothing changes.
Reply proposal_dismiss(Json& world, std::string const& orvik, Json const& body)
{
    if (!at(body, "proposal_id").is_string())
        return refused(invalid("This request can't be read."));
    auto proposal = find_proposal(world, orvik, at(body, "proposal_id").get<std::string>());
    bool waiting = proposal && proposal->value("state", "waiting") == "waiting";
    if (waiting)
        (*proposal)["state"] = "dismissed";
    return answered(Json { { "dismissed", waiting } });
}

bool registered_orvik(std::string const& id)
{
    // Which orviks live on this computer is read from the file on each call, not from the world.
    // Without a list in it nobody counts as registered.
    auto doc = read_object(orvik_root() / "orviks.json");
    if (!doc["orviks"].is_array())
        return false;
    for (auto const& record : doc["orviks"])
        if (text(record, "orvik_id") == id)
            return true;
    return false;
}

// Accepts, on this orvik, the invitation its owner's other orvik just sent:
// the sender must be an orvik of this computer and the collaboration's
// coordinator; until the invitation arrived here it is not yet acceptable.
Reply own_orvik_accept(Json& world, std::string const& orvik, Json const& body)
{
    if (!at(body, "task_id").is_string() || !at(body, "from_orvik").is_string())
        return refused(invalid("This request can't be read."));
    auto from = at(body, "from_orvik").get<std::string>();
    if (from == orvik || !registered_orvik(from))
        return refused({ 403, "collaboration_stale_or_not_allowed", "The sender isn't an ORvik of this computer." });
    auto topic = find_topic(world, at(body, "task_id").get<std::string>());
    if (!topic || coordinator_of(*topic) != from)
        return refused({ 404, "collaboration_stale_or_not_allowed", "That collaboration wasn't started by that ORvik." });
    auto member = member_for(*topic, orvik);
    if (!member || text(*member, "participation") != "invited" || terminal(text(*topic, "state")))
        return refused({ 409, "collaboration_stale_or_not_allowed", "No invitation waits for this ORvik." });
    // This check comes last, so its code tells the caller that all else is in order and the same
    // request can succeed later.
    if (!arrived(world, *member))
        return refused({ 409, "collaboration_invite_not_arrived", "The invitation hasn't arrived yet." });
    // Only the context is taken out of the accept answer; the "data" step is the wrapping that
    // answered puts around it.
    auto accepted = accept(world, *topic, orvik);
    return answered(Json { { "joined", true }, { "context", accepted.body["data"]["context"] } });
}

// The writes that carry a request identity: the same id with the same body
// is the same request and gets the first answer again.
Reply idempotent(Json& world, std::string const& orvik, std::string const& route, Json const& body,
                 auto const& work)
{
    auto id = common::string_at(body, "request_id");
    if (!id || id->empty())
        return refused(invalid("A request id is required."));
    // Ids are kept per orvik, so two orviks may use the same one without meeting.
    auto& seen = world["requests"][orvik];
    // The route is part of the stored text: an id used for "action" conflicts when it comes back
    // on "continue", even with an identical body.
    auto text = route + " " + common::dump_json(body);
    if (seen.is_object() && seen.contains(*id)) {
        if (seen[*id]["body"] != Json(text))
            return refused({ 409, "collaboration_request_conflict",
                             "This request id was already used for another request.", "client_operation_conflict" });
        return { static_cast<int>(seen[*id]["status"].get<std::int64_t>()), seen[*id]["answer"] };
    }
    auto reply = work();
    // Refusals are stored like successes. A request refused once gets that refusal again under its
    // id even if the world has changed since, so a real new try needs a new id.
    seen[*id] = Json { { "body", text }, { "status", reply.status }, { "answer", reply.body } };
    return reply;
}

}

namespace {

// The field office's catalog: every request's body is kept under
// "catalog_requests" ({orvik, body}); a "catalog_script" list answers the
// orvik's n-th request with its n-th page (the last page over again), a page
// {"http_status": 404} as a daemon without the route; otherwise the topics
// the orvik sees, of the asked task ids (all for none), by "after"/"limit".
Reply catalog_page(Json& world, std::string const& orvik, Json const& body, bool& route_missing)
{
    if (!world["catalog_requests"].is_array())
        world["catalog_requests"] = Json::array();
    // Earlier requests are counted before this one is added, so the first has index 0. With a
    // script of two pages the third request has index 2, which is cut to 1 and gets the last page
    // again.
    std::size_t asked = 0;
    for (auto const& request : world["catalog_requests"])
        asked += request.value("orvik", Json()) == Json(orvik);
    // The body is recorded before it is checked, so requests refused further down show up in the
    // log too. Adding it also comes before any pointer or reference into the world is taken.
    world["catalog_requests"].push_back(Json { { "orvik", orvik }, { "body", body } });
    if (auto const& script = at(world, "catalog_script"); script.is_array() && !script.empty()) {
        auto const& page = script[std::min(asked, script.size() - 1)];
        if (at(page, "http_status") == Json(404)) {
            // A Reply is sent as JSON, which a missing route wouldn't answer with, so the flag
            // leaves it to the caller to send the plain 404.
            route_missing = true;
            return {};
        }
        return answered(page);
    }
    auto limit = common::integer_at(body, "limit");
    auto const& after = at(body, "after");
    auto const& ids = at(body, "task_ids");
    // All four conditions must hold even for a first request: "after" may be null but "task_ids"
    // has to be an array, with an empty one asking for every topic. The limit has no upper bound
    // here, unlike in list_page.
    if (!limit || *limit < 1 || !ids.is_array() || !(after.is_null() || after.is_string()))
        return refused(invalid("The catalog cursor, limit or task ids can't be read."));
    std::size_t offset = 0;
    if (after.is_string()) {
        auto const& text = after.get_ref<std::string const&>();
        if (text.size() < 2 || text[0] != 'c' || text.find_first_not_of("0123456789", 1) != std::string::npos)
            return refused(invalid("The catalog cursor can't be read."));
        offset = std::stoul(text.substr(1));
    }
    std::vector<Json const*> topics;
    for (auto const& topic : at(world, "topics")) {
        if (!sees(world, topic, orvik))
            continue;
        bool asked_for = ids.empty();
        for (auto const& id : ids)
            asked_for = asked_for || at(topic, "task_id") == id;
        if (asked_for)
            topics.push_back(&topic);
    }
    Json data = Json::object();
    data["topics"] = Json::array();
    auto count = static_cast<std::size_t>(*limit);
    for (std::size_t i = offset; i < topics.size() && i < offset + count; ++i)
        data["topics"].push_back(topic_row(*topics[i], orvik));
    // The offset counts the topics left after filtering by "task_ids", so a cursor fits only
    // requests that ask for the same ids.
    data["next_cursor"] = offset + count < topics.size() ? Json("c" + std::to_string(offset + count)) : Json(nullptr);
    return answered(std::move(data));
}

}

// False means that nothing was sent and the path is still open for another handler; that includes
// a known route with a method other than POST. True means that an answer went out, refusals
// included.
bool collaboration_route(int fd, std::string const& orvik, std::string_view method, std::string_view path,
                         std::string_view body_text)
{
    if (!path.starts_with(kCollaborationPrefix))
        return false;
    auto route = std::string(path.substr(kCollaborationPrefix.size()));
    static std::set<std::string> const known = { "read", "invites", "proposals/list", "action", "continue",
                                                 "proposals/start", "proposals/dismiss", "own-orvik-accept",
                                                 "catalog" };
    if (method != "POST" || !known.contains(route))
        return false;
    auto send = [fd](int status, std::string const& text) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\n";
        out += "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        send_all(fd, out);
    };

    // Held until the function returns, so loading, changing and saving are one step. Without it
    // two requests could load the same world and the later save would wipe out the other's change.
    ControlLock lock("collaboration.lock");
    Json world = read_world();
    // Plays a daemon that has no collaboration routes: a plain text 404 instead of a JSON refusal,
    // with the world left unwritten.
    if (world.value("old_daemon", false)) {
        send(404, "404 page not found");
        return true;
    }
    auto parsed = common::parse_json(body_text);
    Reply reply;
    if (!parsed || !parsed->is_object()) {
        reply = refused(invalid("The request body is not a JSON object."));
    } else {
        Json const& body = *parsed;
        // Gives the handlers the arrays and the object they loop over or index, so a test may
        // start from a world that leaves them out.
        for (auto key : { "topics", "proposals" })
            if (!world[key].is_array())
                world[key] = Json::array();
        if (!world["requests"].is_object())
            world["requests"] = Json::object();
        // Every member the writes add to the world is in place before any
        // of them holds a record of it.
        if (!world.contains("next_id"))
            world["next_id"] = 1;
        if (route == "read") {
            auto chat = read_origin(body.value("origin", Json()));
            auto const& action = body.value("action", Json());
            if (!chat || !action.is_object())
                reply = refused(invalid("The chat or the read can't be read."));
            else if (auto refusal = chat_refusal(world, orvik, *chat))
                reply = refused(*refusal);
            else if (action.value("kind", Json()) == Json("list"))
                reply = list_page(world, orvik, *chat, action);
            else if (action.value("kind", Json()) == Json("thread") && at(action, "task_id").is_string())
                reply = thread_page(world, orvik, *chat, action);
            else
                reply = refused(invalid("The read can't be read."));
        } else if (route == "invites") {
            reply = pending_invites(world, orvik);
        } else if (route == "proposals/list") {
            reply = proposal_list(world, orvik);
        } else if (route == "action") {
            reply = idempotent(world, orvik, route, body, [&] { return action_route(world, orvik, body); });
        } else if (route == "continue") {
            reply = idempotent(world, orvik, route, body, [&] { return continue_route(world, orvik, body); });
        } else if (route == "proposals/start") {
            reply = proposal_start(world, orvik, body);
        } else if (route == "proposals/dismiss") {
            reply = proposal_dismiss(world, orvik, body);
        } else if (route == "catalog") {
            bool route_missing = false;
            reply = catalog_page(world, orvik, body, route_missing);
            if (route_missing) {
                // Saved before the early return, or the request just recorded would be missing and
                // the next one would get the same scripted page.
                write_world(world);
                send(404, "404 page not found");
                return true;
            }
        } else {
            // Only "own-orvik-accept" is left here. A name added to the set of known routes
            // without a branch of its own would end up in this one.
            reply = own_orvik_accept(world, orvik, body);
        }
        // Saved after reads and refusals as well, since stored answers and the catalog log change
        // with them. It comes before the answer is sent, so a client that reacts at once finds its
        // change in place.
        write_world(world);
    }
    send(reply.status, common::dump_json(reply.body));
    return true;
}

}
