/*
 * Keeps pairing requests, contacts, introductions and an event log as JSON files in one data
 * folder, and answers tool calls and HTTP requests from them. Changes follow one pattern: take a
 * lock, read the whole file, alter the object in memory, write it back. Approvals and declines,
 * whether from a tool or a route, meet in settle, which moves the request out of the waiting list,
 * records a contact on approval and appends an event. Open event streams notice that event by
 * polling the log file for new bytes.
 */
#include "standin/pairing.h"
#include "standin/store.h"
#include "standin/worklog.h"
#include "standin/control.h"
#include "standin/reception.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// Held over every read-change-write of pairing.json and also of introductions.json. Since settle
// takes the contacts and event locks while this one is held, code holding either of those must not
// go on to take this one.
constexpr char const* kLock = "pairing.lock";

std::int64_t now_unix()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every list and map of the store present, so references taken into it stay
// valid: the ordered object moves its members when a key is added.
Json read_pairing(fs::path const& data_dir)
{
    auto store = read_object(data_dir / "pairing.json");
    for (auto key : { "incoming_requests", "outgoing_requests", "recent_outgoing_requests", "recent_incoming_requests",
                      "confirming_pairings", "completed_pairings" })
        list_in(store, key);
    return store;
}

// Tools report a failure as an ordinary payload with a code and a hint, while the routes use
// error_body together with an HTTP status.
Json refusal(std::string const& error, std::string hint)
{
    Json payload = Json::object();
    payload["error"] = error;
    payload["hint"] = std::move(hint);
    return payload;
}

bool is_waiting(Json const& row)
{
    auto state = text(row, "state");
    // An empty state counts as waiting, so a seeded row need not name one. A settled state such as
    // "approved" is not in the set, which is what keeps a first decision final.
    return state.empty() || state == "open" || state == "pending" || state == "waiting" || state == "received_pending";
}

// The position of a request id in a list, if any.
std::optional<std::size_t> find_request(Json const& list, std::string const& id)
{
    // An empty id finds nothing, even when a row's own id is empty too. If an id occurs more than
    // once, the first row wins.
    if (!list.is_array())
        return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (text(list[i], "request_id") == id && !id.empty())
            return i;
    return std::nullopt;
}

// Turns a stored state into the verb a tool reports: "approved" gives "approve", "declined" gives
// "decline", and a state such as "expired" gives an empty string.
std::string decision_of(std::string const& state)
{
    return state == "approved" ? "approve" : state == "declined" ? "decline" : "";
}

// Returned by value because the object read from the file ends with this call. A "contacts" value
// that is not a list counts as an empty contact book.
Json contacts_list(fs::path const& data_dir)
{
    auto contacts = read_object(data_dir / "contacts.json");
    return contacts["contacts"].is_array() ? contacts["contacts"] : Json::array();
}

// The contact book is the contacts file the contact tools keep, under
// their lock.
void add_contact(fs::path const& data_dir, Json const& contact)
{
    ControlLock lock;
    auto contacts = read_object(data_dir / "contacts.json");
    list_in(contacts, "contacts").push_back(contact);
    write_object(data_dir / "contacts.json", contacts);
}

Json contact_get(fs::path const& data_dir, Json const& arguments)
{
    auto id = text(arguments, "contact_id");
    // An empty contact_id matches no contact, so it ends in the same refusal as an unknown one.
    for (auto const& contact : contacts_list(data_dir))
        if (!id.empty() && text(contact, "contact_id") == id)
            return contact;
    return refusal("contact_not_found", "That contact could not be found.");
}

// Settles a waiting incoming request; the row it became, or nullopt when
// the request is not waiting (or unknown).
std::optional<Json> settle(fs::path const& data_dir, Json& store, std::string const& id, std::string const& state)
{
    // The caller must hold kLock, and must write the store when a row comes back: the contact and
    // the event are written to disk here, but the move from one list to the other is made only in
    // the caller's store.
    auto& incoming = list_in(store, "incoming_requests");
    auto at = find_request(incoming, id);
    if (!at || !is_waiting(incoming[*at]))
        return std::nullopt;
    // The settled row is built anew and takes only the id, name and source from the waiting one.
    // Fields such as received_at_unix and expires_at_unix are not carried over.
    Json row = Json::object();
    row["request_id"] = id;
    row["name"] = text(incoming[*at], "name");
    row["source"] = text(incoming[*at], "source");
    row["state"] = state;
    row["role"] = "inviter";
    row["terminal_at_unix"] = now_unix();
    // Only an approval creates a contact. The same contact_id goes into the row's effect_ref, the
    // contact book and completed_pairings, so the three records can be matched with each other.
    if (state == "approved") {
        auto contact_id = "ct-" + common::random_hex(4);
        row["effect_ref"] = Json { { "kind", "pairing_contact" }, { "contact_id", contact_id } };
        Json contact = Json::object();
        contact["contact_id"] = contact_id;
        contact["display_name"] = row["name"];
        contact["pairing_state"] = "paired";
        add_contact(data_dir, contact);
        list_in(store, "completed_pairings").push_back(Json { { "contact_id", contact_id }, { "name", row["name"] } });
    }
    // The reference is still good after the list_in call above only because read_pairing has
    // already put every list in place; a key added in between would have moved it. Nothing may use
    // the index after this erase.
    incoming.erase(*at);
    list_in(store, "recent_incoming_requests").push_back(row);
    append_data_event(data_dir, "pairing_decision", id, Json { { "request_id", id }, { "state", state } });
    return row;
}

// Where an id stands now: the recent row, a waiting row, or nothing.
std::optional<Json> request_row(Json& store, std::string const& id)
{
    // A waiting row is looked for first and handed out as a copy whose state is always
    // "received_pending", whichever waiting state is stored: a row seeded as "open" is reported
    // that way while the store keeps "open".
    if (auto at = find_request(store["incoming_requests"], id); at && is_waiting(store["incoming_requests"][*at])) {
        Json row = store["incoming_requests"][*at];
        row["state"] = "received_pending";
        return row;
    }
    if (auto at = find_request(store["recent_incoming_requests"], id))
        return store["recent_incoming_requests"][*at];
    return std::nullopt;
}

Json decline(fs::path const& data_dir, Json const& arguments)
{
    auto id = text(arguments, "request_id");
    if (id.empty())
        return refusal("invalid_arguments", "request_id is required.");
    ControlLock lock(kLock);
    auto path = data_dir / "pairing.json";
    auto store = read_pairing(data_dir);
    // The file is written only when settle has changed the store.
    if (auto row = settle(data_dir, store, id, "declined")) {
        write_object(path, store);
        return Json { { "status", "declined" }, { "final_decision", "decline" }, { "final_status", "declined" } };
    }
    // A waiting request would have been settled above, so a row found here comes from the recent
    // list. Declining an approved request thus answers "not_waiting" with final_decision "approve"
    // and final_status "approved", and changes nothing.
    auto row = request_row(store, id);
    if (!row)
        return refusal("pairing_request_not_found", "That request could not be found.");
    auto state = text(*row, "state");
    return Json { { "status", "not_waiting" }, { "final_decision", decision_of(state) }, { "final_status", state } };
}

// The tool's form of the owner's approval.
Json approve(fs::path const& data_dir, Json const& arguments)
{
    auto id = text(arguments, "request_id");
    ControlLock lock(kLock);
    auto store = read_pairing(data_dir);
    // An empty id needs no check of its own: find_request matches nothing for it, so settle
    // returns nullopt.
    if (!settle(data_dir, store, id, "approved"))
        return refusal("pairing_request_not_found", "That request could not be found.");
    write_object(data_dir / "pairing.json", store);
    return Json { { "status", "approved" }, { "message", "Request approved." } };
}

Json waiting_requests(fs::path const& data_dir)
{
    // The store is held for the whole loop: a loop over a member of the
    // returned store would read it after it was freed.
    auto store = read_pairing(data_dir);
    Json waiting = Json::array();
    for (auto const& row : store["incoming_requests"])
        if (is_waiting(row))
            waiting.push_back(row);
    return waiting;
}

Json request_get(fs::path const& data_dir, Json const& arguments)
{
    auto id = text(arguments, "request_id");
    ControlLock lock(kLock);
    auto store = read_pairing(data_dir);
    auto row = request_row(store, id);
    if (!row)
        return refusal("pairing_request_not_found", "That request could not be found.");
    return *row;
}

std::string lower(std::string_view value) { return common::to_lower_ascii(value); }

Json message_search(fs::path const& data_dir, Json const& arguments)
{
    // A journal search is handed over whole and never touches messages.json.
    if (text(arguments, "source") == "journal")
        return journal_search(data_dir, arguments);
    Json messages = Json::array();
    // Accepts a bare list or an object with a "messages" list. A file that can't be read or
    // parsed, or has another shape, leaves the list empty and the search simply finds nothing.
    if (auto text_file = common::read_file(data_dir / "messages.json"))
        if (auto parsed = common::parse_json(*text_file)) {
            if (parsed->is_array())
                messages = *parsed;
            else if (parsed->is_object() && (*parsed)["messages"].is_array())
                messages = (*parsed)["messages"];
        }
    // Trimming and lowering the query, and lowering each body below, makes this a substring match
    // without regard to ASCII case: " Hi " becomes "hi" and matches "This".
    auto query = lower(common::trim(text(arguments, "query")));
    auto limit = common::integer_at(arguments, "limit").value_or(4);
    std::vector<Json> hits;
    for (auto const& message : messages) {
        // The "body" key decides by its presence: "text" is searched only when "body" is absent,
        // not when it is empty.
        auto body = message.contains("body") ? text(message, "body") : text(message, "text");
        // An empty query gives no hits rather than every message.
        if (query.empty() || lower(body).find(query) == std::string::npos)
            continue;
        Json hit = Json::object();
        hit["message_id"] = message.contains("message_id") ? message["message_id"] : Json(nullptr);
        hit["contact_id"] = message.contains("contact_id") ? message["contact_id"] : Json(nullptr);
        hit["direction"] = text(message, "direction");
        hit["match_snippet"] = body;
        hit["created_at"] = message.contains("created_at") ? message["created_at"] : Json(nullptr);
        hit["source"] = "messages";
        hits.push_back(std::move(hit));
    }
    // Newest first, with a created_at that is not an integer counted as 0. The stable sort keeps
    // file order for equal times: 5, 9, 5 becomes 9, then the first 5, then the second.
    std::stable_sort(hits.begin(), hits.end(), [](Json const& a, Json const& b) {
        return common::integer_at(a, "created_at").value_or(0) > common::integer_at(b, "created_at").value_or(0);
    });
    Json results = Json::array();
    for (auto& hit : hits)
        if (static_cast<std::int64_t>(results.size()) < limit)
            results.push_back(std::move(hit));
    return Json { { "results", results } };
}

Json error_body(char const* code, char const* message)
{
    return Json { { "error", Json { { "code", code }, { "message", message } } } };
}

// Successful route answers put their value under "data", where failures have "error".
Json data(Json value) { return Json { { "data", std::move(value) } }; }

void owner_approve(int fd, fs::path const& data_dir, Json const& body)
{
    auto id = text(body, "request_id");
    if (id.empty())
        return send_json_answer(fd, 400, error_body("invalid_request", "request_id is required."));
    ControlLock lock(kLock);
    auto path = data_dir / "pairing.json";
    auto store = read_pairing(data_dir);
    if (settle(data_dir, store, id, "approved")) {
        write_object(path, store);
        return send_json_answer(fd, 200, data(Json { { "approved", true } }));
    }
    // After a failed settle, a row found here has already been decided and gives 409, while an
    // unknown id gives 404. Approving the same waiting request twice therefore answers 200 and
    // then 409.
    if (request_row(store, id))
        return send_json_answer(fd, 409, error_body("pairing_request_not_waiting", "This request is no longer waiting for an answer."));
    send_json_answer(fd, 404, error_body("pairing_request_not_found", "That request could not be found."));
}

// At least four characters, each an ASCII letter, digit or hyphen: "AB-7" passes, "AB7" is too
// short and "AB 7" fails on the space. The ranges are spelled out so that the locale has no say.
bool is_pairing_code(std::string_view input)
{
    return input.size() >= 4 && std::ranges::all_of(input, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

void accept(int fd, fs::path const& data_dir, Json const& body)
{
    auto input = text(body, "input");
    constexpr std::string_view kInvite = "quillmere://invite/";
    // The prefix with nothing after it is not a link, and its colon and slashes keep it from
    // passing as a pairing code, so it is rejected. The rejection itself travels with HTTP status
    // 200, told by "status" in the data.
    bool link = input.starts_with(kInvite) && input.size() > kInvite.size();
    if (!link && !is_pairing_code(input)) {
        Json refused = Json::object();
        refused["status"] = "rejected";
        refused["category"] = "invalid_invite";
        refused["hint"] = "That invite could not be read. Ask for a new one.";
        return send_json_answer(fd, 200, data(refused));
    }
    // The row records which kind of input was given, not the input itself.
    Json row = Json::object();
    row["request_id"] = "rq-" + common::random_hex(6);
    row["name"] = "";
    row["source"] = link ? "invite_link" : "pairing_code";
    row["received_at_unix"] = now_unix();
    row["state"] = "waiting_inviter_approval";
    row["delivery_status"] = "local_saved";
    row["historically_received"] = false;
    row["role"] = "requester";
    {
        // The block ends the lock before the answer is sent, so a slow client can't keep other
        // pairing calls waiting.
        ControlLock lock(kLock);
        auto path = data_dir / "pairing.json";
        auto store = read_pairing(data_dir);
        list_in(store, "outgoing_requests").push_back(row);
        write_object(path, store);
    }
    Json out = Json::object();
    out["status"] = "waiting_for_peer";
    out["request_id"] = row["request_id"];
    out["state"] = row["state"];
    out["delivery_status"] = row["delivery_status"];
    out["historically_received"] = false;
    send_json_answer(fd, 200, data(out));
}

void check(int fd, fs::path const& data_dir)
{
    auto store = read_pairing(data_dir);
    Json out = Json::object();
    out["confirming_pairings"] = store["confirming_pairings"].is_array() ? store["confirming_pairings"] : Json::array();
    out["completed_pairings"] = store["completed_pairings"].is_array() ? store["completed_pairings"] : Json::array();
    send_json_answer(fd, 200, data(out));
}

void incoming(int fd, fs::path const& data_dir, Json const& body)
{
    auto id = text(body, "request_id");
    // A caller may choose the id, which lets it refer to the request later without reading the
    // answer.
    if (id.empty())
        id = "rq-" + common::random_hex(6);
    Json row = Json::object();
    row["request_id"] = id;
    row["name"] = text(body, "name");
    row["state"] = "received_pending";
    row["received_at_unix"] = now_unix();
    // Seven days ahead, 604,800 seconds.
    row["expires_at_unix"] = now_unix() + 7 * 86400;
    {
        ControlLock lock(kLock);
        auto path = data_dir / "pairing.json";
        auto store = read_pairing(data_dir);
        list_in(store, "incoming_requests").push_back(row);
        write_object(path, store);
    }
    // Appended after the store is written, so a stream client that reacts to the event at once
    // finds the request already in pairing.json.
    append_data_event(data_dir, "friend_request", id, Json { { "request_id", id }, { "name", row["name"] } });
    send_json_answer(fd, 200, data(Json { { "request_id", id } }));
}

// The opaque halves of an introduction: base64 of a small JSON record.
std::string seal(Json const& record) { return common::base64_encode(common::dump_json(record)); }

// Text that is not base64, bytes that are not JSON and JSON that is not an object all come back as
// nullopt, so the callers have one failure to handle.
std::optional<Json> unseal(std::string const& token)
{
    auto bytes = common::base64_decode(token);
    if (!bytes)
        return std::nullopt;
    auto parsed = common::parse_json(*bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return *parsed;
}

// A blocked introduction is an outcome rather than an HTTP error: it is sent with status 200 like
// the others.
Json blocked(char const* reason, std::string message)
{
    Json out = Json::object();
    out["outcome"] = "blocked";
    out["blocked_reason"] = reason;
    out["message"] = std::move(message);
    return out;
}

std::string id_of(Json const& object, char const* key) { return std::string(common::trim(text(object, key))); }

// Messages need something to call the candidate, so a blank display name falls back to the id.
std::string name_of(Json const& candidate)
{
    auto name = std::string(common::trim(text(candidate, "display_name")));
    return name.empty() ? id_of(candidate, "orvik_id") : name;
}

Json introduction_option(Json const& introductions, std::string const& self, Json const& candidate)
{
    auto id = id_of(candidate, "orvik_id");
    auto name = name_of(candidate);
    Json row = Json::object();
    row["orvik_id"] = id;
    row["display_name"] = text(candidate, "display_name");
    // A null reason is stored as JSON null, so each row has the blocked_reason key whether or not
    // it is blocked.
    auto set = [&](char const* action, char const* state, Json reason, std::string message) {
        row["action"] = action;
        row["state"] = state;
        row["blocked_reason"] = std::move(reason);
        row["message"] = std::move(message);
    };
    // The object is const here, so a lookup can't create a missing key; introduction puts
    // "connected" and "offers" in place before calling. The order of the tests below matters: a
    // connected candidate stays "send" even without a quillmere_id, while one with an open offer
    // but no quillmere_id is "unavailable".
    auto const& connected = introductions["connected"];
    if (id == self)
        set("unavailable", "not_started", "same_orvik", "An ORvik can't be introduced to itself.");
    else if (connected.is_object() && connected.contains(id))
        set("send", "connected", nullptr, name + " can already be reached.");
    else if (common::trim(text(candidate, "quillmere_id")).empty())
        set("unavailable", "not_started", "teammate_identity_unavailable", name + " isn't ready to be introduced yet.");
    else if (introductions["offers"].is_object() && introductions["offers"].contains(id))
        set("introduce", "offered", nullptr, "An introduction to " + name + " is waiting to be completed.");
    else
        set("introduce", "not_started", nullptr, "You can introduce " + name + ".");
    // Looks the id up only when the state shows that the key exists.
    row["contact_id"] = row["state"] == "connected" ? connected[id] : Json(nullptr);
    return row;
}

void introduction(int fd, fs::path const& data_dir, std::string const& self, std::string_view leg, Json const& body)
{
    ControlLock lock(kLock);
    auto path = data_dir / "introductions.json";
    auto store = read_object(path);
    // Both keys are created before either reference is taken, since adding the second could move
    // the first. Later insertions go inside these two objects and leave the references valid.
    object_in(store, "offers");
    object_in(store, "connected");
    auto& offers = store["offers"];
    auto& connected = store["connected"];
    Json out;
    if (leg == "options") {
        Json options = Json::array();
        if (body.contains("candidates") && body["candidates"].is_array())
            for (auto const& candidate : body["candidates"])
                options.push_back(introduction_option(store, self, candidate));
        out = Json { { "options", options } };
    } else if (leg == "open") {
        Json candidate = body.contains("candidate") ? body["candidate"] : Json::object();
        auto id = id_of(candidate, "orvik_id");
        if (id.empty() || id == self)
            out = blocked("same_orvik", "An ORvik can't be introduced to itself.");
        else if (connected.contains(id))
            out = Json { { "outcome", "already_connected" }, { "contact_id", connected[id] },
                         { "message", name_of(candidate) + " can already be reached." } };
        else if (common::trim(text(candidate, "quillmere_id")).empty())
            out = blocked("teammate_identity_unavailable", name_of(candidate) + " isn't ready to be introduced yet.");
        else {
            // Opening again for the same teammate keeps the stored nonce, so answers to the
            // earlier and the later invite can both complete the offer. The first call reports
            // reused as false, the next as true.
            bool reused = offers.contains(id);
            if (!reused)
                offers[id] = Json { { "nonce", common::random_hex(8) } };
            auto invite = seal(Json { { "from", self }, { "to", id }, { "nonce", offers[id]["nonce"] } });
            out = Json { { "outcome", "offer" }, { "invite", invite }, { "reused", reused } };
        }
    } else if (leg == "accept") {
        auto invite = unseal(text(body, "invite"));
        if (!invite)
            out = blocked("no_open_introduction", "This introduction is no longer open.");
        else if (text(*invite, "to") != self)
            out = blocked("different_teammate", "This introduction was meant for another ORvik.");
        else {
            auto from = text(*invite, "from");
            // An existing contact id is kept, so accepting the same invite twice answers with the
            // same contact_id.
            if (!connected.contains(from))
                connected[from] = "ct-" + common::random_hex(4);
            // The response swaps the two names and echoes the invite's nonce, which is what the
            // opening side compares with its stored offer.
            auto response = seal(Json { { "from", self }, { "to", from }, { "nonce", (*invite)["nonce"] } });
            out = Json { { "outcome", "accepted" }, { "contact_id", connected[from] }, { "response", response } };
        }
    } else {
        // This branch is the "complete" leg: pairing_route lets no other name through to here.
        auto teammate = id_of(body, "orvik_id");
        auto response = unseal(text(body, "response"));
        if (!response || !offers.contains(teammate) || offers[teammate]["nonce"] != (*response)["nonce"])
            out = blocked("no_open_introduction", "There is no open introduction to complete.");
        else if (text(*response, "from") != teammate)
            out = blocked("different_teammate", "This answer came from another ORvik.");
        else {
            // The teammate may already be connected, for instance because this orvik accepted an
            // invite from it in the meantime. The contact id from then is kept.
            bool already = connected.contains(teammate);
            if (!already)
                connected[teammate] = "ct-" + common::random_hex(4);
            // Each offer completes once: the same response sent again finds no offer and is
            // answered "no_open_introduction".
            offers.erase(teammate);
            out = Json { { "outcome", "connected" }, { "contact_id", connected[teammate] },
                         { "was_already_connected", already } };
        }
    }
    write_object(path, store);
    send_json_answer(fd, 200, data(out));
}

}

std::optional<Json> pairing_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "pairing_request_list") {
        auto store = read_pairing(data_dir);
        Json out = Json::object();
        for (auto key : { "incoming_requests", "outgoing_requests", "recent_outgoing_requests", "recent_incoming_requests" })
            out[key] = store[key].is_array() ? store[key] : Json::array();
        return out;
    }
    if (tool == "pairing_request_decline")
        return decline(data_dir, arguments);
    if (tool == "pairing_request_approve")
        return approve(data_dir, arguments);
    // Asked before the tools below, so a name that reception_tool answers never reaches them. The
    // waiting list is read from disk for each call that gets this far, even if the tool turns out
    // to be unknown.
    if (auto payload = reception_tool(data_dir, tool, arguments, waiting_requests(data_dir)))
        return payload;
    if (tool == "pairing_request_get")
        return request_get(data_dir, arguments);
    if (tool == "contact_get")
        return contact_get(data_dir, arguments);
    if (tool == "message_search")
        return message_search(data_dir, arguments);
    if (tool == "offline_storage") {
        auto seeded = read_object(data_dir / "offline-storage.json");
        // A seeded object is answered as it stands, without the defaults being merged in; only an
        // empty one gets them.
        return seeded.empty() ? Json { { "status", "ok" }, { "enabled", true } } : seeded;
    }
    return std::nullopt;
}

bool pairing_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                   std::string_view path, std::string const& body)
{
    // A body that isn't a JSON object becomes an empty object, leaving each handler to report what
    // it lacks: owner-approve, for one, answers 400 for the missing request_id.
    auto parsed = common::parse_json(body);
    Json request = parsed && parsed->is_object() ? *parsed : Json::object();
    if (method == "GET" && path == "/api/v1/pairing/check") {
        check(fd, data_dir);
        return true;
    }
    // Every false from this function is returned before anything is written to fd, so the caller
    // can still answer the request itself.
    if (method != "POST")
        return false;
    if (auto code = reception_route(data_dir, method, path)) {
        send_json_answer(fd, 200, *code);
        return true;
    }
    if (path == "/api/v1/pairing/owner-approve")
        owner_approve(fd, data_dir, request);
    else if (path == "/api/v1/pairing/accept")
        accept(fd, data_dir, request);
    else if (path == "/api/v1/standin/pairing/incoming")
        incoming(fd, data_dir, request);
    else if (path.starts_with("/api/v1/introduction/")) {
        auto leg = path.substr(std::string_view("/api/v1/introduction/").size());
        // The leg must be checked here, because introduction treats whatever is not one of the
        // first three as "complete".
        if (leg != "options" && leg != "open" && leg != "accept" && leg != "complete")
            return false;
        introduction(fd, data_dir, orvik, leg, request);
    } else
        return false;
    return true;
}

void stream_data_events(int fd, fs::path const& data_dir)
{
    // The offset is taken before the headers go out, since a client may write
    // an event the moment it sees them and that event must be streamed; and
    // under the writers' lock, so it never falls inside a half-written line.
    auto path = kEvents.path(data_dir);
    std::error_code ignored;
    std::uintmax_t offset = 0;
    {
        ControlLock lock(kEvents.lock);
        // With no log file yet the offset is 0, so once the file appears it is streamed from its
        // first line.
        offset = fs::exists(path, ignored) ? fs::file_size(path, ignored) : 0;
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n");
    std::string pending;
    char sink[256];
    // Counts 6,000 rounds of up to 100 ms, about ten minutes on a quiet connection. Bytes from the
    // client end a poll early, so the stream can then close sooner.
    for (int waited = 0; waited < 600'000; waited += 100) {
        pollfd pfd { fd, POLLIN, 0 };
        // The poll is both the pause between reads and the hang-up test: recv giving zero or less
        // ends the stream, and anything the client sends is dropped.
        if (::poll(&pfd, 1, 100) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
            return;
        // Opened anew each round, so a log created after the stream began is picked up.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        in.seekg(static_cast<std::streamoff>(offset));
        std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The offset moves past all bytes read, including an unfinished last line, which waits in
        // pending. Reading one whole line and half of the next sends the first and keeps the half
        // until its newline arrives.
        offset += fresh.size();
        pending += fresh;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            auto line = common::parse_json(pending.substr(0, end));
            // Removed before the line is judged, so a malformed line is skipped rather than found
            // again forever.
            pending.erase(0, end + 1);
            if (!line || !line->is_object())
                continue;
            // The final blank line is what ends an event for an event-stream client.
            std::string out = "event: " + text(*line, "event") + "\nid: " + text(*line, "id") + "\ndata: "
                + common::dump_json((*line)["data"]) + "\n\n";
            send_all(fd, out);
        }
    }
}

void append_data_event(std::filesystem::path const& data_dir, std::string const& event, std::string const& id,
                       Json const& data)
{
    Json line = Json::object();
    line["event"] = event;
    line["id"] = id;
    line["data"] = data;
    // Declared before the file stream so that it is destroyed after it: the buffered line is
    // flushed and the file closed while the lock is still held.
    ControlLock lock(kEvents.lock);
    std::ofstream out(kEvents.path(data_dir), std::ios::app);
    // The stream reader splits the log at newlines, so the dumped JSON must stay on a single line.
    out << common::dump_json(line) << "\n";
}

}
