/*
 * Keeps an orvik's file offers and transfer records in one JSON store and moves offers into
 * records. Reads load the store and answer from it; changes take the store's lock, load it, edit
 * the copy in memory and write it back. Accept and decline share keep_as_incoming, which takes the
 * offer off the list and files it under its contact. An accept can also put a file on disk and
 * hand it to the quarantine.
 */
#include "standin/transfers.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/quarantine.h"

#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Every change of the file takes its lock for the whole read and write.
constexpr Store kTransfers { "transfers.json", "transfers.lock" };

// The functions below index "transfers" and "offers" without checking for them, so they load the
// store through here.
Json read_transfers(fs::path const& data_dir)
{
    auto store = kTransfers.read(data_dir);
    object_in(store, "transfers");
    list_in(store, "offers");
    return store;
}

// The offer's position in the list, or the list's end.
std::size_t offer_index(Json const& store, std::string const& offer_id)
{
    auto const& offers = store["offers"];
    // An empty id matches nothing, so a call without an offer_id cannot pick an offer that lacks
    // one. Callers compare the result with the list's size to detect a miss.
    for (std::size_t at = 0; at < offers.size(); ++at)
        if (!offer_id.empty() && text(offers[at], "offer_id") == offer_id)
            return at;
    return offers.size();
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The bytes an accepted offer lands: its stand-in key "content" when it is a
// text, else as many filler bytes as the offer says it holds (a stand-in
// never makes a huge file of them).
std::string offer_bytes(Json const& offer)
{
    if (auto content = common::string_at(offer, "content"))
        return *content;
    constexpr std::int64_t kMostFiller = 1 << 20;
    // A missing or non-integer size counts as 0, and the clamp bounds the rest: 300 gives 300
    // bytes, -5 gives none, and 5000000 gives 1048576.
    auto size = offer.contains("size_bytes") && offer["size_bytes"].is_number_integer()
        ? offer["size_bytes"].get<std::int64_t>()
        : 0;
    return std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kMostFiller)), '.');
}

// A checked file is saved where the owner's daemon saves received files; one
// the check keeps aside is held there too and listed as held. A name that is
// no bare file name lands nothing.
void land_accepted_file(fs::path const& data_dir, Json const& offer, std::string const& status)
{
    auto name = text(offer, "file_name");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return;
    // Other statuses, such as a scripted failure, keep their record but put no file on disk.
    if (status != "completed" && status != "quarantined")
        return;
    auto bytes = offer_bytes(offer);
    auto folder = data_dir / "transfers" / "incoming";
    if (!common::ensure_private_folder(folder) || !common::write_file_atomically(folder / name, bytes))
        return;
    // The item is listed with the number of bytes written, which can be smaller than the offer's
    // "size_bytes" because filler is capped.
    if (status == "quarantined")
        hold_in_quarantine(data_dir, name, static_cast<std::int64_t>(bytes.size()));
}

// The offer, taken off the list, as an incoming record of its contact.
std::string keep_as_incoming(Json& store, std::size_t index, std::string status)
{
    // A copy, because the erase on the next step destroys the stored offer while its fields are
    // still needed. Only the store in memory changes; the caller must hold the lock and write the
    // store.
    Json offer = store["offers"][index];
    store["offers"].erase(index);
    auto id = "t-" + common::random_hex(6);
    Json record = Json::object();
    record["transfer_id"] = id;
    record["direction"] = "incoming";
    record["file_name"] = text(offer, "file_name");
    record["file_size"] = offer.contains("size_bytes") ? offer["size_bytes"] : Json(nullptr);
    record["status"] = std::move(status);
    record["progress"] = nullptr;
    record["created_at"] = now_seconds();
    // Indexing creates the contact's entry when there is none; a new or non-array value is then
    // replaced with an empty list before the push.
    auto& rows = store["transfers"][text(offer, "contact_id")];
    if (!rows.is_array())
        rows = Json::array();
    rows.push_back(std::move(record));
    return id;
}

Json status_answer(std::string status, std::string const& offer_id)
{
    Json payload = Json::object();
    payload["status"] = std::move(status);
    payload["offer_id"] = offer_id;
    return payload;
}

Json transfer_list(fs::path const& data_dir, Json const& arguments)
{
    auto contact = text(arguments, "contact_id");
    auto store = read_transfers(data_dir);
    Json payload = Json::object();
    payload["contact_id"] = contact;
    // Here this is the whole map from contact to records. A contact with no entry gets an empty
    // list, not an error.
    auto const& rows = store["transfers"];
    payload["transfers"] = rows.contains(contact) ? rows[contact] : Json::array();
    return payload;
}

Json transfer_status(fs::path const& data_dir, Json const& arguments)
{
    auto id = text(arguments, "transfer_id");
    auto store = read_transfers(data_dir);
    // The caller gives no contact, so the conversations are searched one after another and the
    // first record with the id answers. Values that are not lists are passed over.
    for (auto const& [contact, rows] : store["transfers"].items()) {
        if (!rows.is_array())
            continue;
        for (auto const& row : rows)
            if (!id.empty() && text(row, "transfer_id") == id) {
                Json payload = Json::object();
                payload["transfer_id"] = id;
                payload["status"] = row.contains("status") ? row["status"] : Json("");
                payload["contact_id"] = contact;
                return payload;
            }
    }
    Json payload = Json::object();
    payload["status"] = "not_found";
    payload["transfer_id"] = id;
    return payload;
}

Json transfer_decline(fs::path const& data_dir, Json const& arguments)
{
    auto offer_id = text(arguments, "offer_id");
    // Taken before the read, so that an accept running at the same time cannot also find the
    // offer: whichever comes second sees it gone and answers "not_found".
    ControlLock lock(kTransfers.lock);
    auto store = read_transfers(data_dir);
    auto index = offer_index(store, offer_id);
    if (index == store["offers"].size())
        return status_answer("not_found", offer_id);
    keep_as_incoming(store, index, "declined");
    kTransfers.write(data_dir, store);
    return status_answer("declined", offer_id);
}

}

// An empty optional tells tool_answer to try its next handler. transfer_accept is not handled
// here, because it needs a confirmation first.
std::optional<Json> transfer_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "transfer_list")
        return transfer_list(data_dir, arguments);
    if (tool == "transfer_offers") {
        Json payload = Json::object();
        payload["offers"] = read_transfers(data_dir)["offers"];
        return payload;
    }
    if (tool == "transfer_status")
        return transfer_status(data_dir, arguments);
    if (tool == "transfer_decline")
        return transfer_decline(data_dir, arguments);
    return std::nullopt;
}

// Reads without the lock, so the answer may be out of date by the time it is used;
// transfer_accept_committed repeats the look under the lock.
bool transfer_offer_pending(fs::path const& data_dir, Json const& arguments)
{
    auto store = read_transfers(data_dir);
    return offer_index(store, text(arguments, "offer_id")) < store["offers"].size();
}

void add_transfer_record(fs::path const& data_dir, std::string const& contact_id, Json record)
{
    ControlLock lock(kTransfers.lock);
    auto store = read_transfers(data_dir);
    auto& rows = store["transfers"][contact_id];
    if (!rows.is_array())
        rows = Json::array();
    // Read before the record is moved from. A record with an id already listed replaces that row
    // in place, so the list order holds; one without an id is appended each time.
    auto id = text(record, "transfer_id");
    auto kept = std::find_if(rows.begin(), rows.end(),
                             [&](Json const& row) { return !id.empty() && text(row, "transfer_id") == id; });
    if (kept != rows.end())
        *kept = std::move(record);
    else
        rows.push_back(std::move(record));
    kTransfers.write(data_dir, store);
}

// Runs when the owner confirms, which may be long after the first turn, so the offer is looked up
// afresh.
Json transfer_accept_committed(fs::path const& data_dir, Json const& arguments)
{
    auto offer_id = text(arguments, "offer_id");
    ControlLock lock(kTransfers.lock);
    auto store = read_transfers(data_dir);
    auto index = offer_index(store, offer_id);
    // Another answer took the single-use offer meanwhile.
    if (index == store["offers"].size())
        return status_answer("not_found", offer_id);
    // Copied before keep_as_incoming erases it, since landing the file still needs its name and
    // content.
    Json offer = store["offers"][index];
    auto status = common::string_at(offer, "status_after_accept").value_or("completed");
    auto id = keep_as_incoming(store, index, status);
    // The file lands before the store is written, so a reader who sees the new record does not get
    // there ahead of the file step.
    land_accepted_file(data_dir, offer, status);
    kTransfers.write(data_dir, store);
    // This "completed" says that the confirmation is settled. The record keeps its own status, so
    // a quarantined file also answers "completed" here.
    Json payload = status_answer("completed", offer_id);
    payload["transfer_id"] = id;
    return payload;
}

}
