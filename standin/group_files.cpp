/*
 * Plays the group sharing tools from one JSON document in the control folder, which holds shares,
 * download states, seeded answers and a revision counter. Sharing posts a card into the room's
 * history, then files a share under its fanout_id. Nothing runs in the background: a share moves
 * on when attachment_status reads it, by a countdown and a set of fields stored with it. A
 * download takes two calls, the first leaving a pending confirmation and the second marking the
 * file complete. Rooms live in a separate store with its own lock.
 */
#include "standin/group_files.h"
#include "standin/store.h"
#include "standin/pairing.h"
#include "standin/control.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"

#include <fstream>
#include <sys/stat.h>

namespace quillmere::standin {

namespace fs = std::filesystem;

namespace {

// Held across the read, the change and the write of group_files.json, so that two writers don't
// drop each other's changes. Functions that only read the document don't take it.
constexpr char const* kLock = "group_files.lock";
// In seconds; the card wants milliseconds and multiplies by 1000, while the share record goes back
// to seconds.
constexpr std::uint64_t kShareLifeSecs = 24 * 60 * 60;

fs::path group_files_path() { return control_dir() / "group_files.json"; }

// Replaces the whole document, so the caller must hold kLock from its read_object up to this call.
void write_world(Json const& world) { (void)common::write_file_atomically(group_files_path(), common::dump_json(world)); }

// The pointer leads into the caller's rooms, so an edit through it changes that document, and it
// is good only while rooms lives. Null means that the room, or the rooms array itself, is missing;
// the first match wins.
Json* room_of(Json& rooms, std::string const& group_id)
{
    if (!rooms.contains("rooms") || !rooms["rooms"].is_array())
        return nullptr;
    for (auto& room : rooms["rooms"])
        if (room.is_object() && text(room, "group_id") == group_id)
            return &room;
    return nullptr;
}

bool carries(Json const& room, std::string const& orvik)
{
    // A room without a carriers array is carried by nobody.
    auto found = room.find("carriers");
    return found != room.end() && found->is_array() && std::find(found->begin(), found->end(), Json(orvik)) != found->end();
}

std::vector<std::string> carriers_of(std::string const& group_id)
{
    // An unknown room gives an empty list, and entries that are not strings are passed over. The
    // ids are copied out because room points into the local rooms.
    auto rooms = kGroupRooms.read(control_dir());
    std::vector<std::string> out;
    if (auto room = room_of(rooms, group_id); room && room->contains("carriers") && (*room)["carriers"].is_array())
        for (auto const& id : (*room)["carriers"])
            if (id.is_string())
                out.push_back(id.get<std::string>());
    return out;
}

// One file_activity_changed event of the room for this orvik and for every
// other carrier whose data folder is where the stand-ins keep them.
void announce_activity(fs::path const& data_dir, std::string const& orvik, std::string const& group_id)
{
    // Taken once, before the events are written, so that all carriers see the same number for the
    // same change. The call takes kLock itself, which is why the callers close their own locked
    // block before they announce.
    auto revision = next_file_activity_revision();
    // The folder and the orvik_id change with each carrier, while revision and group_id stay the
    // same; revision 7 is filed as "fa-7" in each folder.
    auto write_event = [&](fs::path const& dir, std::string const& id) {
        Json data = Json::object();
        data["event_kind"] = "file_activity_changed";
        data["orvik_id"] = id;
        data["revision"] = revision;
        data["group_id"] = group_id;
        data["occurred_at"] = common::system_clock().unix_ms();
        append_data_event(dir, "file_activity_changed", "fa-" + std::to_string(revision), data);
    };
    // The acting orvik is written through the data_dir it was called with and skipped in the loop,
    // or it would get the event twice. A carrier without a folder is passed over, and the error
    // code keeps is_directory from throwing.
    write_event(data_dir, orvik);
    std::error_code ignored;
    for (auto const& id : carriers_of(group_id))
        if (id != orvik && fs::is_directory(orvik_root() / "bots" / id, ignored))
            write_event(orvik_root() / "bots" / id, id);
}

// Posts a card into the room's history as the orvik's own message.
std::string post_card(std::string const& orvik, std::string const& group_id, Json const& card)
{
    // Held until the room is written back, since the whole rooms document is rewritten and a
    // message added in between would be lost.
    ControlLock lock(kGroupRooms.lock);
    auto rooms = kGroupRooms.read(control_dir());
    auto room = room_of(rooms, group_id);
    if (!room)
        return "";
    auto id = "m-" + common::random_hex(6);
    Json entry = Json::object();
    entry["message_id"] = id;
    entry["direction"] = "outgoing";
    // The card travels as JSON text inside the body, not as a nested object; content_type marks it
    // as such.
    entry["body"] = common::dump_json(card);
    entry["content_type"] = "json";
    entry["created_at"] = common::system_clock().unix_ms();
    entry["sender_orvik"] = orvik;
    // A missing or malformed history starts as an empty array.
    Json history = room->contains("history") && (*room)["history"].is_array() ? (*room)["history"] : Json::array();
    // The history runs newest first, so the card goes to the front.
    history.insert(history.begin(), entry);
    (*room)["history"] = std::move(history);
    kGroupRooms.write(control_dir(), rooms);
    return id;
}

std::size_t recipients_of(std::string const& group_id)
{
    // The sharer is counted among the members and taken off: four members give three recipients.
    // The check for an empty array matters because the size is unsigned, and 0 - 1 would wrap to a
    // huge count.
    auto rooms = kGroupRooms.read(control_dir());
    auto room = room_of(rooms, group_id);
    if (!room || !room->contains("members") || !(*room)["members"].is_array() || (*room)["members"].empty())
        return 0;
    return (*room)["members"].size() - 1;
}

// Checks that the orvik carries the room; the refusal otherwise.
std::optional<Json> room_refusal(std::string const& orvik, std::string const& group_id)
{
    // The unknown room is ruled out first because carries needs a room to look at. An empty result
    // means the caller may go on.
    auto rooms = kGroupRooms.read(control_dir());
    auto room = room_of(rooms, group_id);
    if (!room)
        return refusal("group_not_found", "The stand-in knows no group " + group_id + ".");
    if (!carries(*room, orvik))
        return refusal("not_member", "This ORvik is not a member of that group.");
    return std::nullopt;
}

// Works in a fixed order: check the room, check the file, post the card, file the share, announce.
// Refusals come before anything is written, so a refused call leaves no trace in the room or the
// document.
Json share_file(fs::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    auto group_id = text(arguments, "group_id");
    auto path = text(arguments, "file_path");
    if (auto refused = room_refusal(orvik, group_id))
        return *refused;
    struct stat info {};
    auto content = common::read_file(path);
    // A folder or a device is refused even if its path exists. Past this line content is known to
    // hold a value, which the size and the digest rely on.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !content)
        return refusal("file_unreadable", "That file could not be read.");
    // This one id ties the card, the share record, the answer and later status, cancel and
    // download calls together.
    auto fanout = common::random_hex(16);
    // Only the last part of the path is kept, so the room doesn't see the sharer's folders.
    auto name = fs::path(path).filename().string();
    auto expires_ms = common::system_clock().unix_ms() + kShareLifeSecs * 1000;
    Json card = Json::object();
    card["qm_group_attachment"] = "v2";
    card["kind"] = "file";
    card["fanout_id"] = fanout;
    card["file_name"] = name;
    card["file_size"] = content->size();
    card["sha256"] = common::sha256_hex(*content);
    // This is the state at posting time. Later changes go to the share record; the posted card
    // isn't rewritten here.
    card["store"] = "uploading";
    card["share_expires_at_ms"] = expires_ms;
    // Posted before the share is filed because the record stores the message id. The id is empty
    // if the room has gone since the check.
    auto message_id = post_card(orvik, group_id, card);

    Json share = Json::object();
    share["orvik"] = orvik;
    share["fanout_id"] = fanout;
    share["group_id"] = group_id;
    share["kind"] = "file";
    share["file_name"] = name;
    share["file_size"] = content->size();
    share["state"] = "uploading";
    share["stored"] = false;
    // Whole seconds here, milliseconds on the card: 1797503400123 becomes 1797503400.
    share["share_expires_at"] = expires_ms / 1000;
    share["upload"] = Json { { "percent", 40 }, { "paused", false } };
    share["direct"] = Json { { "serving", 0 }, { "waiting", 0 } };
    share["card_state"] = "recipient_acked";
    share["card_message_id"] = message_id;
    share["history_visible"] = true;
    // With one read left, the first attachment_status call already applies "then" and answers
    // "available". Until that call, group_files shows other members "waiting_upload".
    share["reads_left"] = 1;
    share["then"] = Json { { "state", "available" }, { "stored", true }, { "upload", nullptr } };
    {
        // The block ends before announce_activity, which takes the same lock for its revision.
        ControlLock lock(kLock);
        auto world = read_object(group_files_path());
        object_in(world, "shares")[fanout] = share;
        write_world(world);
    }
    announce_activity(data_dir, orvik, group_id);
    Json payload = Json::object();
    payload["status"] = "accepted";
    payload["fanout_id"] = fanout;
    payload["kind"] = "file";
    payload["group_id"] = group_id;
    payload["file_name"] = name;
    payload["file_size"] = content->size();
    payload["recipients"] = recipients_of(group_id);
    payload["delivery_window_secs"] = kShareLifeSecs;
    payload["card_message_id"] = message_id;
    return payload;
}

// Differs from a file share in that progress is counted by recipient. No activity is announced,
// and group_files leaves skills out of its list.
Json share_skill(std::string const& orvik, Json const& arguments)
{
    auto group_id = text(arguments, "group_id");
    if (auto refused = room_refusal(orvik, group_id))
        return *refused;
    // The skill_name wins when both are given; catalog_id only fills in for an empty one.
    auto name = text(arguments, "skill_name");
    if (name.empty())
        name = text(arguments, "catalog_id");
    auto fanout = common::random_hex(16);
    Json card = Json::object();
    card["qm_group_attachment"] = "v1";
    card["kind"] = "skill";
    card["fanout_id"] = fanout;
    card["skill_name"] = name;
    auto message_id = post_card(orvik, group_id, card);
    // Read once, so the pending count, the final sent count and the answer agree even if the
    // room's members change meanwhile.
    auto recipients = recipients_of(group_id);
    Json share = Json::object();
    share["orvik"] = orvik;
    share["fanout_id"] = fanout;
    share["group_id"] = group_id;
    share["kind"] = "skill";
    share["skill_name"] = name;
    share["state"] = "in_progress";
    share["recipients"] = recipients;
    share["sent"] = 0;
    share["pending"] = recipients;
    share["in_flight"] = 0;
    share["failed"] = 0;
    share["cancelled"] = 0;
    share["started_at"] = common::system_clock().unix_ms() / 1000;
    share["card_state"] = "recipient_acked";
    share["card_message_id"] = message_id;
    // A test can seed skill_reads to keep a share in progress for longer: with 3, two status calls
    // answer "in_progress" and the third "completed".
    share["reads_left"] = read_object(group_files_path()).value("skill_reads", 1);
    // These fields overwrite their namesakes when the countdown ends; for three recipients, sent
    // goes from 0 to 3 and pending from 3 to 0. Fields not named here keep their values.
    share["then"] = Json { { "state", "completed" }, { "sent", recipients }, { "pending", 0 } };
    {
        ControlLock lock(kLock);
        auto world = read_object(group_files_path());
        object_in(world, "shares")[fanout] = share;
        write_world(world);
    }
    Json payload = Json::object();
    payload["status"] = "accepted";
    payload["fanout_id"] = fanout;
    payload["kind"] = "skill";
    payload["group_id"] = group_id;
    payload["skill_name"] = name;
    payload["recipients"] = recipients;
    payload["card_message_id"] = message_id;
    return payload;
}

// Takes a copy, so removing the owner and the countdown fields from the answer leaves the stored
// share whole.
Json shown(Json share)
{
    for (auto key : { "orvik", "reads_left", "then" })
        share.erase(key);
    return share;
}

// Asking for the status is also what moves a share forward, so the lock is held for the whole call
// although it looks like a read.
Json attachment_status(std::string const& orvik, Json const& arguments)
{
    ControlLock lock(kLock);
    auto world = read_object(group_files_path());
    auto& shares = object_in(world, "shares");
    std::string key = text(arguments, "fanout_id");
    if (key.empty()) {
        // The room's latest share of this orvik: the last one filed.
        auto room = text(arguments, "group_id");
        for (auto const& [id, share] : shares.items())
            if (text(share, "group_id") == room && text(share, "orvik") == orvik)
                key = id;
    }
    // Another orvik's share gets the same answer as an unknown one. The contains test must come
    // first, because indexing a missing key would add an empty entry.
    if (key.empty() || !shares.contains(key) || text(shares[key], "orvik") != orvik)
        return Json { { "status", "not_found" } };
    auto& share = shares[key];
    // A share without a countdown has settled, and is answered as it stands with nothing written.
    if (share.contains("reads_left") && share["reads_left"].is_number_integer()) {
        auto left = share["reads_left"].get<std::int64_t>() - 1;
        share["reads_left"] = left;
        // A seeded count of 0 or less acts like 1 and settles on this read.
        if (left <= 0) {
            // A null value is stored as null: a finished file keeps its upload field, now empty.
            if (share.contains("then") && share["then"].is_object())
                for (auto const& [name, value] : share["then"].items())
                    share[name] = value;
            // Both go together, so the change is applied once and later reads leave the share
            // alone.
            share.erase("reads_left");
            share.erase("then");
        }
        // Written even while reads remain, since the countdown lives only in the document.
        write_world(world);
    }
    return shown(share);
}

Json attachment_cancel(fs::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    auto key = text(arguments, "fanout_id");
    Json answer = Json::object();
    // Copied out of the share because the announcement comes after the locked block, where world
    // no longer exists.
    std::string group_id;
    {
        ControlLock lock(kLock);
        auto world = read_object(group_files_path());
        auto& shares = object_in(world, "shares");
        if (!shares.contains(key) || text(shares[key], "orvik") != orvik)
            return refusal("not_found", "That attachment share isn't known here.");
        auto& share = shares[key];
        group_id = text(share, "group_id");
        answer["fanout_id"] = key;
        // A file fan-out counted member by member (from before files were
        // shares) stops as a skill does; only a share without counts ends.
        if (text(share, "kind") == "file" && !share.contains("recipients")) {
            // Stopping twice is allowed: the second call answers "already_ended" and keeps the
            // reason first stored.
            bool ended = text(share, "state") == "ended";
            answer["status"] = ended ? "already_ended" : "stopped";
            if (!ended) {
                share["state"] = "ended";
                share["reason"] = "closed";
            }
            // Without this, the next status read would apply "then" and turn the ended share back
            // to "available".
            share.erase("reads_left");
            share.erase("then");
            share["upload"] = nullptr;
        } else {
            answer["status"] = "cancelled";
            // The counts are read before the share is changed below. With 3 pending and 0 sent the
            // answer says 3 stopped, and the share ends with cancelled 3 and pending 0.
            answer["stopped"] = share.value("pending", 0);
            answer["already_sent"] = share.value("sent", 0);
            answer["in_flight"] = share.value("in_flight", 0);
            answer["failed"] = share.value("failed", 0);
            answer["note"] = "Anything already delivered stays with its recipients.";
            share["state"] = "cancelled";
            // Must come before pending is cleared, or the cancelled count would be 0.
            share["cancelled"] = share.value("pending", 0);
            share["pending"] = 0;
            share.erase("reads_left");
            share.erase("then");
        }
        write_world(world);
    }
    // Only a file share stopped by this very call is announced; a repeated stop and a cancelled
    // fan-out are not.
    if (answer["status"] == "stopped")
        announce_activity(data_dir, orvik, group_id);
    return answer;
}

// The files of a room as this orvik sees them: seeded, else every live file
// shared by another orvik, in the member's download state.
Json group_files(std::string const& orvik, Json const& arguments)
{
    auto group_id = text(arguments, "group_id");
    if (auto refused = room_refusal(orvik, group_id))
        return *refused;
    auto world = read_object(group_files_path());
    // A seed for this orvik and room replaces the computed list entirely. Looking it up may add
    // empty entries on the way down, but only to this local copy, which isn't written back.
    if (auto seeded = world["files"][orvik][group_id]; seeded.is_object()) {
        Json payload = Json::object();
        payload["group_id"] = group_id;
        // Seeded fields are laid over the payload, so a seed can add fields of its own or even
        // replace group_id.
        payload.update(seeded);
        return payload;
    }
    Json files = Json::array();
    for (auto const& [id, share] : object_in(world, "shares").items()) {
        // The orvik's own shares are left out, and so are file fan-outs without an expiry, which
        // the rows below need.
        if (text(share, "group_id") != group_id || text(share, "kind") != "file" || text(share, "orvik") == orvik
            || !share.contains("share_expires_at"))
            continue;
        // The member's own download state comes before the share's: a file marked "complete" stays
        // so after its sharer stops sharing.
        auto state = text(world["downloads"][orvik], id.c_str());
        bool ended = text(share, "state") == "ended";
        // With no download state the share decides: ended, still uploading, or "available" for
        // anything else.
        if (state.empty())
            state = ended ? "ended" : text(share, "state") == "uploading" ? "waiting_upload" : "available";
        Json row = Json::object();
        row["fanout_id"] = id;
        row["file_name"] = share["file_name"];
        row["file_size"] = share["file_size"];
        row["counted_bytes"] = share["file_size"];
        row["sharer"] = "ORvik " + text(share, "orvik");
        row["share_expires_at"] = share["share_expires_at"];
        row["state"] = state;
        if (state == "available")
            row["stored"] = true;
        if (state == "ended")
            row["reason"] = share.value("reason", Json("closed"));
        files.push_back(std::move(row));
    }
    Json payload = Json::object();
    payload["group_id"] = group_id;
    payload["files"] = std::move(files);
    return payload;
}

// Downloads nothing yet: it files a pending confirmation and answers with its id. The file is
// marked complete in group_file_download_confirmed.
Json file_download(fs::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    // Going through the listing reuses its membership check and its seeds, so just what the member
    // can see can be asked for. An orvik's own file is therefore not found unless it is seeded.
    auto listing = group_files(orvik, arguments);
    if (listing.contains("error"))
        return listing;
    auto fanout = text(arguments, "fanout_id");
    // Points into listing, which has to outlive its use in the payload below.
    Json const* row = nullptr;
    for (auto const& one : listing["files"])
        if (text(one, "fanout_id") == fanout)
            row = &one;
    if (!row)
        return Json { { "status", "not_found" }, { "fanout_id", fanout },
                      { "sentence", "This file isn't shared in this group now." } };
    auto world = read_object(group_files_path());
    // A seeded "download" object can override which arguments must be sent again and how many
    // bytes may be charged.
    Json overlay = world.contains("download") && world["download"].is_object() ? world["download"] : Json::object();
    bool allow = common::bool_at(arguments, "allow_charge").value_or(false);
    Json resupply = overlay.contains("resupply_args_on_confirm") ? overlay["resupply_args_on_confirm"]
                                                                  : Json::array({ "fanout_id" });
    auto id = "pc-" + common::random_hex(8);
    {
        // The pending file belongs to the orvik's data folder and is guarded by the default lock,
        // not by kLock.
        ControlLock lock;
        auto pending_file = data_dir / "standin-pending.json";
        auto pending = read_object(pending_file);
        // The call's arguments are stored whole, along with how a settled call is told: "status"
        // reading "started", as group_file_download_confirmed answers.
        pending[id] = Json { { "tool", "group_file_download" }, { "arguments", arguments },
                             { "resupply_args_on_confirm", resupply }, { "state_key", "status" },
                             { "settled", "started" } };
        (void)common::write_file_atomically(pending_file, common::dump_json(pending));
    }
    Json payload = Json::object();
    payload["state"] = "awaiting_user_confirmation";
    payload["pending_confirmation_id"] = id;
    payload["resupply_args_on_confirm"] = resupply;
    // The seeded number wins. Otherwise a 2048-byte file gives 2048 when allow_charge is true, and
    // 0 when it is false or absent.
    payload["may_charge_bytes"] = overlay.contains("may_charge_bytes")
        ? overlay["may_charge_bytes"]
        : allow ? (*row).value("counted_bytes", Json(0)) : Json(0);
    payload["summary"] = "Download " + text(*row, "file_name") + " into this ORvik's files.";
    return payload;
}

}

// An empty result means the tool is not one of these, which differs from a refusal: a refusal is
// an answer and comes back as a value.
std::optional<Json> group_file_tool(fs::path const& data_dir, std::string const& orvik, std::string const& tool,
                                    Json const& arguments)
{
    if (tool == "group_share_file")
        return share_file(data_dir, orvik, arguments);
    if (tool == "group_share_skill")
        return share_skill(orvik, arguments);
    if (tool == "group_attachment_status")
        return attachment_status(orvik, arguments);
    if (tool == "group_attachment_cancel")
        return attachment_cancel(data_dir, orvik, arguments);
    if (tool == "group_files")
        return group_files(orvik, arguments);
    if (tool == "group_file_download")
        return file_download(data_dir, orvik, arguments);
    return std::nullopt;
}

// Second half of file_download. It takes the arguments as given, without looking the share or the
// room up again.
Json group_file_download_confirmed(fs::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    auto fanout = text(arguments, "fanout_id");
    {
        ControlLock lock(kLock);
        auto world = read_object(group_files_path());
        // Filed by orvik, then by fanout_id, where group_files and resource_of look for it. The
        // next listing shows "complete" at once, though this answer still says "receiving".
        object_in(object_in(world, "downloads"), orvik)[fanout] = "complete";
        write_world(world);
    }
    announce_activity(data_dir, orvik, text(arguments, "group_id"));
    Json payload = Json::object();
    payload["status"] = "started";
    payload["fanout_id"] = fanout;
    payload["allow_charge"] = common::bool_at(arguments, "allow_charge").value_or(false);
    payload["state"] = "receiving";
    payload["sentence"] = "The file is on its way to this computer.";
    return payload;
}

namespace {

// What this computer holds of a card: seeded, else the sharer's own copy,
// a member's landed copy, or a copy the member may download.
std::optional<Json> resource_of(std::string const& orvik, std::string const& group_id, std::string const& fanout)
{
    auto world = read_object(group_files_path());
    // A seed is returned as it is, before the group or the share is looked at.
    if (auto seeded = world["resources"][orvik][fanout]; seeded.is_object())
        return seeded;
    auto share = world["shares"][fanout];
    // A fanout_id that exists in another room counts as unknown here.
    if (!share.is_object() || text(share, "group_id") != group_id)
        return std::nullopt;
    Json data = Json::object();
    data["group_id"] = group_id;
    data["fanout_id"] = fanout;
    data["kind"] = share["kind"];
    bool own = text(share, "orvik") == orvik;
    data["role"] = own ? "sender" : "receiver";
    data["file_name"] = share.value("file_name", Json(nullptr));
    data["file_size"] = share.value("file_size", Json(nullptr));
    // The sharer holds the file from the start; a member does once the confirmed download has
    // marked it "complete".
    bool landed = own || text(world["downloads"][orvik], fanout.c_str()) == "complete";
    // The order of the cases matters. Skills come first because a sharer's own skill also counts
    // as landed, and landed comes before ended so that a copy already here stays usable after the
    // sharing stops.
    if (text(share, "kind") != "file") {
        data["state"] = "not_a_file";
        data["message"] = "A skill has no file on this computer.";
        data["actions"] = Json::array();
    } else if (landed) {
        data["state"] = "available";
        data["message"] = own ? "Your copy of this file is on this computer." : "This file is on this computer.";
        data["actions"] = Json::array({ "open", "reveal", "save_a_copy", "share" });
        // Derived from the orvik and the share, so repeated requests get the same reference
        // without storing it, and two orviks get different ones.
        data["resource_ref"] = "rr-" + common::sha256_hex(orvik + ":" + fanout).substr(0, 24);
    } else if (text(share, "state") == "ended") {
        data["state"] = "sender_ended";
        data["message"] = "The sharer stopped sharing this file.";
        data["actions"] = Json::array();
    } else {
        data["state"] = "downloadable";
        data["message"] = "You can download this file.";
        data["actions"] = Json::array({ "download" });
    }
    return data;
}

}

// Counts up from 1 in a document without a revision. Reading and writing under one lock keeps two
// announcements from getting the same number.
std::uint64_t next_file_activity_revision()
{
    ControlLock lock(kLock);
    auto world = read_object(group_files_path());
    auto revision = world.value("revision", std::uint64_t { 0 }) + 1;
    world["revision"] = revision;
    write_world(world);
    return revision;
}

bool group_file_route(int fd, std::string const& orvik, std::string const& method, std::string const& path,
                      std::string const& body)
{
    // False means the request is not for this route and nothing was sent. Past this point an
    // answer is always sent and the result is true, errors included.
    if (path != "/api/v1/local-resource/attachment" || method != "POST")
        return false;
    auto request = common::parse_json(body);
    // Valid JSON that is not an object, such as an array, gets the same 400 as broken text, since
    // the fields are read by name.
    if (!request || !request->is_object()) {
        send_json_answer(fd, 400, Json { { "error", Json { { "code", "invalid_json" }, { "message", "The request is not JSON." } } } });
        return true;
    }
    auto data = resource_of(orvik, text(*request, "group_id"), text(*request, "fanout_id"));
    if (!data) {
        send_json_answer(fd, 404, Json { { "error", Json { { "code", "not_found" },
                                                 { "message", "That attachment isn't known on this computer." } } } });
        return true;
    }
    send_json_answer(fd, 200, Json { { "data", *data } });
    return true;
}

}
