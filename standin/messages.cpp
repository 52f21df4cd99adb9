/*
 * Serves contact conversations out of one JSON file per data folder. The message tools and
 * forget_messages take the control lock, load the whole store, change it in memory and write it
 * back if something changed. Reading has a side effect: a sent message that was just answered
 * moves one delivery step on, so repeated reads play out a delivery. Sending also appends an event
 * and a binding history entry, once the lock is released.
 */
#include "standin/messages.h"
#include "standin/store.h"
#include "standin/pairing.h"
#include "standin/binding_history.h"
#include "common/files.h"
#include "common/query.h"
#include "common/text.h"
#include "standin/control.h"
#include "standin/file_send.h"
#include "standin/reads.h"

#include <algorithm>
#include <chrono>
#include <fstream>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// The lock has to be held from read_messages through write, because the whole file is replaced and
// a change made in between would be lost. read_messages takes no lock itself.
constexpr Store kMessages { "messages.json", "messages.lock" };

// The store as an object with its lists; a bare array is a list of messages.
Json read_messages(fs::path const& data_dir)
{
    // A missing file, unreadable JSON or a bare number or string leaves this empty object, so the
    // store starts out empty instead of failing.
    Json store = Json::object();
    if (auto text = common::read_file(kMessages.path(data_dir)))
        if (auto parsed = common::parse_json(*text)) {
            if (parsed->is_object())
                store = std::move(*parsed);
            else if (parsed->is_array())
                store["messages"] = std::move(*parsed);
        }
    // Later code loops over and indexes these members without checking, so a new member of the
    // store needs to be added here too.
    for (auto key : { "messages", "connection_events", "skill_activities", "file_offer_activities", "outbox" })
        list_in(store, key);
    for (auto key : { "operations", "sends" })
        object_in(store, key);
    return store;
}

// Each call draws a new activity_version, so a message whose delivery state moves also gets a new
// version.
Json read_exact_block(bool seen) { return Json { { "v", 1 }, { "activity_version", common::random_hex(16) }, { "seen", seen } }; }

// A message as a history answer carries it.
Json answered(Json message)
{
    // Works on its own copy, so the stored row stays as it was seeded. A body that is already
    // there is kept, even if it differs from the text.
    if (message.is_object() && !message.contains("body") && message["text"].is_string())
        message["body"] = message["text"];
    return message;
}

// Moves each sent message among `ids` one delivery step on; true when one moved.
bool advance_deliveries(Json& store, std::vector<std::string> const& ids)
{
    bool moved = false;
    for (auto& message : store["messages"]) {
        auto id = text(message, "message_id");
        if (std::ranges::find(ids, id) == ids.end())
            continue;
        // The outbox holds the ids that message_send stored, so a seeded message keeps its
        // delivery state unless the seed lists it there too.
        if (std::ranges::find(store["outbox"], Json(id)) == store["outbox"].end())
            continue;
        auto state = text(message, "delivery_state");
        // "queued" becomes "sent" and "sent" becomes "delivered". Any other state, "delivered"
        // included, gives the empty text and is left alone, so the steps come to an end.
        auto next = state == "queued" ? "sent" : state == "sent" ? "delivered" : "";
        if (!*next)
            continue;
        message["delivery_state"] = next;
        message["reconciliation"]["peer_received"] = std::string_view(next) == "delivered";
        message["read_exact"] = read_exact_block(true);
        moved = true;
    }
    return moved;
}

std::vector<std::string> ids_of(Json const& messages)
{
    std::vector<std::string> ids;
    for (auto const& message : messages)
        ids.push_back(text(message, "message_id"));
    return ids;
}

// The rows are copies in stored order, so steps made in the store afterwards don't show in an
// answer already built.
Json of_contact(Json const& rows, std::string const& contact)
{
    Json out = Json::array();
    for (auto const& row : rows)
        if (text(row, "contact_id") == contact)
            out.push_back(row);
    return out;
}

// Messages on the answered page move on, while older ones beyond it keep their state. A new
// message thus reads as "queued" in the first history, "sent" in the second and "delivered" in the
// third.
Json message_history(fs::path const& data_dir, Json const& arguments)
{
    auto contact = std::string(common::trim(text(arguments, "contact_id")));
    if (contact.empty())
        return refusal("invalid_arguments", "contact_id is required.");
    ControlLock lock(kMessages.lock);
    auto store = read_messages(data_dir);
    // A negative size counts as 0 and gives an empty page; the other lists are answered in full
    // whatever the size.
    auto page_size = std::max<std::int64_t>(common::integer_at(store, "page_size").value_or(50), 0);
    auto mine = of_contact(store["messages"], contact);
    Json page = Json::array();
    // New messages are appended, so walking backwards gives the newest first: with rows a, b, c
    // and a page size of 2 the page is c, b. Position decides, not created_at.
    for (auto row = mine.rbegin(); row != mine.rend() && static_cast<std::int64_t>(page.size()) < page_size; ++row)
        page.push_back(answered(*row));
    apply_read_blocks(data_dir, page);
    // What was read now moves on for the next read.
    if (advance_deliveries(store, ids_of(page)))
        kMessages.write(data_dir, store);
    Json payload = Json::object();
    payload["contact_id"] = contact;
    payload["messages"] = std::move(page);
    payload["connection_events"] = of_contact(store["connection_events"], contact);
    payload["skill_activities"] = of_contact(store["skill_activities"], contact);
    payload["file_offer_activities"] = of_contact(store["file_offer_activities"], contact);
    return payload;
}

Json message_get(fs::path const& data_dir, Json const& arguments)
{
    auto id = std::string(common::trim(text(arguments, "message_id")));
    ControlLock lock(kMessages.lock);
    auto store = read_messages(data_dir);
    for (auto const& message : store["messages"])
        if (!id.empty() && text(message, "message_id") == id) {
            // Copied before the step below, so the caller sees the state as it stood and the next
            // read sees the new one.
            auto found = answered(message);
            if (advance_deliveries(store, { id }))
                kMessages.write(data_dir, store);
            return found;
        }
    return refusal("not_found", "That message is not on this ORvik.");
}

// Says "queued" whatever the stored state is, so a repeated send gets the same answer as the first
// even after the message was delivered.
Json sent_payload(Json const& message)
{
    Json payload = Json::object();
    payload["status"] = "queued";
    payload["message_id"] = message["message_id"];
    payload["contact_id"] = message["contact_id"];
    payload["delivery_state"] = "queued";
    payload["created_at"] = message["created_at"];
    return payload;
}

// The contact is stored trimmed, but the text is trimmed just for the emptiness check and kept
// with its spaces.
Json message_send(fs::path const& data_dir, Json const& arguments)
{
    auto contact = std::string(common::trim(text(arguments, "contact_id")));
    auto words = text(arguments, "text");
    if (contact.empty() || common::trim(words).empty())
        return refusal("invalid_arguments", "contact_id and text are required.");
    auto key = text(arguments, "idempotency_key");
    // Declared outside the locked block because the event, the history entry and the answer need
    // it after the lock is released.
    Json message;
    {
        ControlLock lock(kMessages.lock);
        auto store = read_messages(data_dir);
        // A known key returns here, before anything is stored, so no second event is appended. If
        // its message has since been forgotten, no row matches: the send goes on as a new one and
        // the key then points to the new id.
        if (!key.empty())
            if (auto first = common::string_at(store["sends"], key))
                for (auto const& kept : store["messages"])
                    if (text(kept, "message_id") == *first)
                        return sent_payload(kept);
        auto id = "msg-" + common::random_hex(8);
        message = Json::object();
        message["message_id"] = id;
        message["contact_id"] = contact;
        message["direction"] = "outgoing";
        message["body"] = words;
        message["text"] = words;
        message["content_type"] = "text";
        message["delivery_state"] = "queued";
        message["reconciliation"] = Json { { "peer_received", false }, { "read", false } };
        message["read_exact"] = read_exact_block(true);
        message["created_at"] = now_seconds();
        store["messages"].push_back(message);
        // This entry is what lets advance_deliveries move the message; without it the message
        // would stay "queued".
        store["outbox"].push_back(id);
        if (!key.empty())
            store["sends"][key] = id;
        kMessages.write(data_dir, store);
    }
    // The event follows the write, so whoever reacts to it finds the message already in the store.
    Json data = Json::object();
    data["type"] = "new_message";
    data["contact_id"] = contact;
    data["message_id"] = message["message_id"];
    data["direction"] = "outgoing";
    data["preview"] = words;
    append_data_event(data_dir, "new_message", message["message_id"].get<std::string>(), data);
    // What the owner sends as the orvik is kept in its binding history too.
    append_binding_history(data_dir, "owner_direct_send", "",
                           Json { { "contact_id", contact }, { "message_id", message["message_id"] } });
    return sent_payload(message);
}

}

// An empty result means the tool belongs to someone else. A refusal is a payload like any other
// and ends the search.
std::optional<Json> message_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "message_history")
        return message_history(data_dir, arguments);
    if (tool == "message_get")
        return message_get(data_dir, arguments);
    if (tool == "message_send")
        return message_send(data_dir, arguments);
    return std::nullopt;
}

// The lock covers just this read, so the result is a snapshot; changing the stored list takes a
// function that holds the lock until its write.
Json stored_messages(fs::path const& data_dir)
{
    ControlLock lock(kMessages.lock);
    return read_messages(data_dir)["messages"];
}

// The answer follows the store's order, not that of ids, and leaves out ids that matched nothing.
std::vector<std::string> forget_messages(fs::path const& data_dir, std::vector<std::string> const& ids)
{
    ControlLock lock(kMessages.lock);
    auto store = read_messages(data_dir);
    std::vector<std::string> found;
    auto& messages = store["messages"];
    // Rows without an id never match, even if the list holds an empty one.
    auto wanted = [&](Json const& row) {
        auto id = text(row, "message_id");
        return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // The ids are gathered before the erase, since remove_if shifts rows and leaves the tail in an
    // unspecified state.
    for (auto const& row : messages)
        if (wanted(row))
            found.push_back(text(row, "message_id"));
    // Nothing matched, so the file is not rewritten.
    if (found.empty())
        return found;
    messages.erase(std::remove_if(messages.begin(), messages.end(), wanted), messages.end());
    kMessages.write(data_dir, store);
    return found;
}

bool operation_quota_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view target)
{
    auto question = target.find('?');
    // Without a "?" the position is npos and substr takes the whole target, so the bare path
    // matches too and ends in the 404 below.
    if (method != "GET" || target.substr(0, question) != "/api/v1/official-account/operation")
        return false;
    auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // An operation_id without a record is not the end: the message_id, if given as well, is still
    // tried.
    if (auto operation = common::query_value(query, "operation_id")) {
        if (auto view = file_send_quota(data_dir, *operation)) {
            send_json_answer(fd, 200, *view);
            return true;
        }
    }
    auto id = common::query_value(query, "message_id");
    if (id) {
        auto store = read_messages(data_dir);
        if (auto view = store["operations"].find(*id); view != store["operations"].end()) {
            send_json_answer(fd, 200, *view);
            return true;
        }
    }
    // Still answers true: the route was recognised and the 404 is its answer, so the caller must
    // not write another.
    send_json_answer(fd, 404, Json { { "error", Json { { "code", "not_found" }, { "message", "No quota view is kept for that send." } } } });
    return true;
}

}
