/*
 * Answers contact tool calls and a few POST routes from JSON files in one orvik's data directory.
 * contact_tool_answer handles JSON-RPC calls and contact_route plain HTTP bodies, and both pass
 * unknown requests back to the caller. Changes to contact records go through change_contact, which
 * rewrites contacts.json under the state lock. Removing a contact takes two calls: the first
 * stores a pending id, the second must bring it back with the owner's answer. An alias is stored
 * beside the contact's own name and put in its place only when records are shown.
 */
#include "standin/contacts.h"
#include "standin/store.h"
#include "standin/messages.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// Marks the confirmation ids issued here, so delete_confirm can tell them from those of other
// tools.
constexpr char kRemovalPrefix[] = "cd-";

fs::path contacts_path(fs::path const& data_dir) { return data_dir / "contacts.json"; }

// A file without a contacts array gives an empty list, so callers can loop over the result without
// a check.
Json seeded_contacts(fs::path const& data_dir)
{
    auto seed = read_object(contacts_path(data_dir));
    return seed.contains("contacts") && seed["contacts"].is_array() ? seed["contacts"] : Json::array();
}

// Takes the first of the three spellings that holds a string, and gives an empty id when none
// does.
std::string id_of(Json const& record)
{
    for (auto key : { "contact_id", "contactId", "id" })
        if (auto id = common::string_at(record, key))
            return *id;
    return {};
}

// Changes the seeded record of one contact under the state lock; false when
// no record has that id.
template<typename Change>
bool change_contact(fs::path const& data_dir, std::string const& contact_id, Change change)
{
    // Held across read, change and write, so two requests at once cannot overwrite each other's
    // change.
    ControlLock lock;
    auto seed = read_object(contacts_path(data_dir));
    if (!seed.contains("contacts") || !seed["contacts"].is_array())
        return false;
    auto& list = seed["contacts"];
    for (auto it = list.begin(); it != list.end(); ++it)
        if (id_of(*it) == contact_id) {
            // The callback gets the list as well as the record so that it can erase the record.
            // Returning false leaves the file as it was.
            if (!change(list, it))
                return false;
            write_object(contacts_path(data_dir), seed);
            // Returns at once because the callback may have erased the element, after which the
            // iterator must not be advanced.
            return true;
        }
    return false;
}

// An alias of nothing but spaces counts as none, so the contact's own name stays visible.
std::optional<std::string> stored_alias(Json const& record)
{
    auto alias = common::string_at(record, "alias");
    if (!alias || common::trim(*alias).empty())
        return std::nullopt;
    return alias;
}

// A record as the list shows it: an owner alias names the contact.
Json listed(Json record)
{
    // Works on a copy, so the stored record keeps its own name and shows it again once the alias
    // is cleared.
    if (auto alias = stored_alias(record)) {
        record["name"] = *alias;
        record["name_source"] = "local_alias";
    }
    return record;
}

// The payload travels as JSON text inside the result, so a client parses twice: the envelope, then
// content[0].text. The request's id is echoed, or null if it had none.
Json rpc_answer(Json const& rpc, Json const& payload)
{
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = common::dump_json(payload);
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = rpc.contains("id") ? rpc["id"] : Json(nullptr);
    answer["result"] = Json { { "content", Json::array({ item }) } };
    return answer;
}

// A refusal is an ordinary payload, not a JSON-RPC error, so clients have to look at its status.
Json refused(std::string message) { return Json { { "status", "error" }, { "user_message", std::move(message) } }; }

Json contact_list(fs::path const& data_dir)
{
    Json rows = Json::array();
    for (auto const& record : seeded_contacts(data_dir))
        rows.push_back(listed(record));
    return Json { { "contacts", std::move(rows) } };
}

Json set_note(fs::path const& data_dir, Json const& arguments)
{
    auto id = common::string_at(arguments, "contact_id").value_or("");
    auto note = common::string_at(arguments, "note").value_or("");
    bool found = change_contact(data_dir, id, [&](Json&, Json::iterator record) {
        (*record)["note"] = note.empty() ? Json(nullptr) : Json(note);
        return true;
    });
    if (!found)
        return refused("That contact is not on this ORvik's list.");
    return Json { { "status", "saved" }, { "note", note.empty() ? Json(nullptr) : Json(note) } };
}

fs::path removals_path(fs::path const& data_dir) { return data_dir / "standin-contact-removals.json"; }

// Deletes nothing yet: it stores which contact the new pending id stands for and returns the text
// the owner is to confirm.
Json delete_first_turn(fs::path const& data_dir, Json const& arguments)
{
    auto id = common::string_at(arguments, "contact_id").value_or("");
    // Doubles as the found flag: it stays empty only if no record has the id. The alias is
    // preferred, then display_name, then "this contact".
    std::optional<std::string> name;
    for (auto const& record : seeded_contacts(data_dir))
        if (id_of(record) == id)
            name = stored_alias(record).value_or(common::string_at(record, "display_name").value_or("this contact"));
    if (!name)
        return refused("That contact is not on this ORvik's list.");
    auto pending = kRemovalPrefix + common::random_hex(8);
    {
        ControlLock lock;
        auto removals = read_object(removals_path(data_dir));
        removals[pending] = id;
        write_object(removals_path(data_dir), removals);
    }
    Json payload = Json::object();
    payload["state"] = "awaiting_user_confirmation";
    payload["pending_confirmation_id"] = pending;
    payload["action_preview_en"] = "Removing " + *name
        + " erases your conversation with them on this computer and the pairing keys. This cannot be undone.";
    return payload;
}

// Returns nothing for an id without this file's prefix, so the confirmation can be handled
// elsewhere. An id with the prefix that is no longer stored gets a refusal instead.
std::optional<Json> delete_confirm(fs::path const& data_dir, Json const& arguments)
{
    auto pending = common::string_at(arguments, "pending_confirmation_id").value_or("");
    if (!pending.starts_with(kRemovalPrefix))
        return std::nullopt;
    std::string id;
    {
        // The block ends this lock before change_contact below takes it for itself.
        ControlLock lock;
        auto removals = read_object(removals_path(data_dir));
        if (!removals.contains(pending))
            return refused("That confirmation is no longer pending.");
        id = removals[pending].get<std::string>();
        // The id is used up before the answer is looked at, so it works once whatever the owner
        // said. After a cancel, removal has to start again from the first call.
        removals.erase(pending);
        write_object(removals_path(data_dir), removals);
    }
    // Only the exact text "yes" deletes; "Yes", "ok" or a missing answer cancels.
    if (common::string_at(arguments, "user_response_text") != "yes")
        return Json { { "status", "cancelled" }, { "cancelled", true } };
    change_contact(data_dir, id, [](Json& list, Json::iterator record) {
        list.erase(record);
        return true;
    });
    return Json { { "status", "deleted" }, { "deleted", id } };
}

// Sends status 200 in every case, so a refusal shows only in the body. Content-Length counts
// bytes, which is what size() gives for the dumped text.
void send_json(int fd, Json const& value)
{
    auto body = common::dump_json(value);
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
}

Json set_alias(fs::path const& data_dir, Json const& body)
{
    auto id = common::string_at(body, "contact_id").value_or("");
    auto alias = common::string_at(body, "alias").value_or("");
    bool found = change_contact(data_dir, id, [&](Json&, Json::iterator record) {
        // Erasing the key, rather than storing an empty text, leaves the record as if it never had
        // an alias.
        if (alias.empty())
            record->erase("alias");
        else
            (*record)["alias"] = alias;
        return true;
    });
    Json payload = found ? Json { { "status", "saved" }, { "alias", alias } }
                         : refused("That contact is not on this ORvik's list.");
    // The route's body is no RPC request, so a fixed id fills the envelope the tool answers share.
    return rpc_answer(Json { { "id", "set-alias" } }, payload);
}

// Ids removed once are gone; asked again they are already absent.
Json local_delete(fs::path const& data_dir, Json const& body)
{
    auto path = data_dir / "standin-local-deleted.json";
    Json report = Json::object();
    report["deleted_notes"] = Json::array();
    report["deleted_messages"] = Json::array();
    report["already_absent"] = Json::array();
    report["still_running"] = Json::array();
    // Held until the function returns, so forget_messages below also runs under it.
    ControlLock lock;
    auto gone = read_object(path);
    std::size_t removed = 0;
    // Notes and messages share one record of removed ids. An id sent twice in one request, as in
    // ["a", "a"], is deleted once and then listed as already absent, so removed is 1.
    for (auto [key, out] : { std::pair { "note_ids", "deleted_notes" }, std::pair { "message_ids", "deleted_messages" } })
        if (body.contains(key) && body[key].is_array())
            for (auto const& item : body[key]) {
                if (!item.is_string())
                    continue;
                auto id = item.get<std::string>();
                if (gone.contains(id)) {
                    report["already_absent"].push_back(id);
                    continue;
                }
                gone[id] = true;
                report[out].push_back(id);
                ++removed;
            }
    write_object(path, gone);
    // A removed message is gone from the conversation too, as on a real daemon.
    std::vector<std::string> removed_messages;
    // Only ids new in this request are passed on; those already absent were handled when first
    // removed.
    for (auto const& id : report["deleted_messages"])
        removed_messages.push_back(id.get<std::string>());
    if (!removed_messages.empty())
        forget_messages(data_dir, removed_messages);
    report["message"] = removed == 1 ? std::string("Removed 1 item from this computer.")
                                     : "Removed " + std::to_string(removed) + " items from this computer.";
    return Json { { "data", std::move(report) } };
}

Json continuation(fs::path const& data_dir, Json const& body)
{
    auto path = data_dir / "standin-continuation.json";
    auto id = common::string_at(body, "contact_id").value_or("");
    ControlLock lock;
    auto stored = read_object(path);
    Json entry = stored.contains(id) ? stored[id] : Json { { "enabled", false }, { "generation", 0 } };
    // Without "enabled" this only reads, and an unknown contact reports false and generation 0.
    // With it the generation rises by one even if the value stays the same: enabling twice gives
    // 1, then 2.
    if (auto enabled = common::bool_at(body, "enabled")) {
        entry["enabled"] = *enabled;
        entry["generation"] = entry["generation"].get<std::int64_t>() + 1;
        stored[id] = entry;
        write_object(path, stored);
    }
    return Json { { "contact_id", id }, { "enabled", entry["enabled"] }, { "generation", entry["generation"] } };
}

}

// No value means the call is not one answered here: another method, params that are no object, or
// an unknown tool.
std::optional<Json> contact_tool_answer(fs::path const& data_dir, Json const& rpc)
{
    if (common::string_at(rpc, "method") != "tools/call" || !rpc.contains("params") || !rpc["params"].is_object())
        return std::nullopt;
    auto const& params = rpc["params"];
    auto tool = common::string_at(params, "name").value_or("");
    Json arguments = params.contains("arguments") && params["arguments"].is_object() ? params["arguments"]
                                                                                      : Json::object();
    if (tool == "contact_list")
        return rpc_answer(rpc, contact_list(data_dir));
    if (tool == "contact_set_note")
        return rpc_answer(rpc, set_note(data_dir, arguments));
    if (tool == "contact_delete")
        return rpc_answer(rpc, delete_first_turn(data_dir, arguments));
    // A confirmation that belongs to another tool falls through to the empty result below.
    if (tool == "confirm")
        if (auto settled = delete_confirm(data_dir, arguments))
            return rpc_answer(rpc, *settled);
    return std::nullopt;
}

// False means nothing was written to fd, so the caller can still try other routes; true means the
// response has been sent.
bool contact_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path,
                   std::string_view body)
{
    if (method != "POST")
        return false;
    Json (*handler)(fs::path const&, Json const&) = nullptr;
    if (path == "/api/v1/contact/set-alias")
        handler = set_alias;
    else if (path == "/api/v1/local-delete")
        handler = local_delete;
    else if (path == "/api/v1/contact/continuation")
        handler = continuation;
    else
        return false;
    auto parsed = common::parse_json(body);
    // A body that is no JSON object is handled as an empty one, so the handler falls back to its
    // defaults for missing fields.
    send_json(fd, handler(data_dir, parsed && parsed->is_object() ? *parsed : Json::object()));
    return true;
}

// Changes only display_name, and only in the Json passed in. The contact is looked up by
// conversation_id, or by contact_id if that is missing; groups and contacts without an alias keep
// their name.
void apply_contact_aliases(fs::path const& data_dir, Json& conversations)
{
    auto contacts = seeded_contacts(data_dir);
    for (auto& record : conversations) {
        if (!record.is_object() || common::string_at(record, "kind") != "contact")
            continue;
        auto id = common::string_at(record, "conversation_id").value_or(common::string_at(record, "contact_id").value_or(""));
        for (auto const& contact : contacts)
            if (id_of(contact) == id)
                if (auto alias = stored_alias(contact))
                    record["display_name"] = *alias;
    }
}

}
