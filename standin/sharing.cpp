/*
 * Offers files to contacts and groups, by a tool call (sharing_tool) or by HTTP (sharing_route).
 * Both ways to a contact add an outgoing transfer record and then announce it as an event. The
 * HTTP share also keeps its answer under an operation id, which makes a retry harmless and lets
 * share_status find the transfer again. Group shares are announced without being recorded in the
 * shares file.
 */
#include "standin/sharing.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/group_files.h"
#include "standin/pairing.h"
#include "standin/transfers.h"

#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Names the lock that share holds while it reads and rewrites the shares file.
constexpr char kLock[] = "local_shares.lock";

fs::path local_shares_path(fs::path const& data_dir) { return data_dir / "local-shares.json"; }

// Missing and blank values both come out as "", so callers need just one emptiness test.
std::string text_at(Json const& value, char const* key)
{
    return std::string(common::trim(common::string_at(value, key).value_or("")));
}

// One file landed in a conversation (`key` "contact_id") or a room ("group_id").
void announce(fs::path const& data_dir, std::string const& orvik, char const* key, std::string const& id)
{
    // One number serves both as the event's revision and in its id: revision 7 is sent as "fa-7".
    auto revision = next_file_activity_revision();
    Json data = Json::object();
    data["event_kind"] = "file_activity_changed";
    data[key] = id;
    data["revision"] = revision;
    data["orvik_id"] = orvik;
    data["occurred_at"] = common::system_clock().unix_ms();
    append_data_event(data_dir, "file_activity_changed", "fa-" + std::to_string(revision), data);
}

// Name and size are Json, not plain types, so that an unknown size can be stored as null. The
// status tells the two origins apart at first: "sending" from the tool, "queued" from a share.
Json outgoing_record(std::string const& transfer_id, Json file_name, Json file_size, char const* status)
{
    Json record = Json::object();
    record["transfer_id"] = transfer_id;
    record["direction"] = "outgoing";
    record["file_name"] = std::move(file_name);
    record["file_size"] = std::move(file_size);
    record["status"] = status;
    record["progress"] = 0;
    record["created_at"] = now_seconds();
    return record;
}

Json transfer_send(fs::path const& data_dir, std::string const& orvik, Json const& arguments)
{
    auto contact = text_at(arguments, "contact_id");
    // Kept untrimmed, since a file name may really begin or end with a space; trimming serves only
    // the blank test below.
    auto path = common::string_at(arguments, "file_path").value_or("");
    if (contact.empty() || common::trim(path).empty())
        return Json { { "status", "error" }, { "user_message", "Choose a contact and a file." } };
    std::error_code failed;
    // The error_code overload reports trouble through its argument and doesn't throw. A folder
    // isn't a regular file, so it gets the same answer as a missing one.
    if (!fs::is_regular_file(path, failed))
        return Json { { "status", "failed" }, { "message", "That file isn't on this computer any more." } };
    // If the file goes away after the check above, the send still goes on and the size is recorded
    // as null.
    auto size = fs::file_size(path, failed);
    auto id = "t-" + common::random_hex(6);
    auto name = fs::path(path).filename().string();
    // Recorded before the announcement, so whoever reacts to the event can already find the
    // transfer.
    add_transfer_record(data_dir, contact, outgoing_record(id, name, failed ? Json(nullptr) : Json(size), "sending"));
    announce(data_dir, orvik, "contact_id", contact);
    Json payload = Json::object();
    payload["status"] = "initiated";
    payload["transfer_id"] = id;
    payload["contact_id"] = contact;
    payload["file_name"] = name;
    payload["file_size"] = failed ? Json(nullptr) : Json(size);
    return payload;
}

Json share_refused(std::string message)
{
    return Json { { "error", Json { { "code", "invalid_request" }, { "message", std::move(message) } } } };
}

void share(int fd, fs::path const& data_dir, std::string const& orvik, Json const& request)
{
    auto reference = text_at(request, "resource_ref");
    auto contact = text_at(request, "contact_id");
    auto group = text_at(request, "group_id");
    if (reference.empty())
        return send_json_answer(fd, 400, share_refused("Name the file to share."));
    // True when both are empty or both are given: a contact with no group passes, a contact and a
    // group together are refused.
    if (contact.empty() == group.empty())
        return send_json_answer(fd, 400, share_refused("Share with one contact or one group."));
    // Ends here, before the shares file is touched, so an operation id plays no part in a group
    // share.
    if (!group.empty()) {
        announce(data_dir, orvik, "group_id", group);
        Json data = { { "status", "offered" }, { "group_id", group }, { "message", "The file is offered to the group." } };
        return send_json_answer(fd, 200, Json { { "data", data } });
    }
    auto known = read_object(data_dir / "local-resources.json");
    // An unknown reference isn't an error. It yields an empty object, and the record then falls
    // back to "Shared file" and a null size.
    Json const file = known.contains(reference) && known[reference].is_object() ? known[reference] : Json::object();
    Json data;
    {
        // The lookup, the write and the new transfer record belong in one lock scope. Split up,
        // two requests with the same operation id could both find it absent and add two records.
        ControlLock lock(kLock);
        auto shares = read_object(local_shares_path(data_dir));
        auto operation = text_at(request, "operation_id");
        // A repeat gets the stored answer, with its first transfer id, and leaves before a second
        // record or event is made.
        if (!operation.empty() && shares.contains(operation))
            return send_json_answer(fd, 200, Json { { "data", shares[operation] } });
        if (operation.empty())
            operation = "op-" + common::random_hex(6);
        auto id = "t-" + common::random_hex(6);
        data = Json::object();
        data["status"] = "queued";
        data["operation_id"] = operation;
        data["transfer_id"] = id;
        data["contact_id"] = contact;
        data["created_at"] = now_seconds();
        data["message"] = "The file is queued for your contact.";
        shares[operation] = data;
        (void)common::write_file_atomically(local_shares_path(data_dir), common::dump_json(shares));
        add_transfer_record(data_dir, contact,
                            outgoing_record(id, file.value("file_name", Json("Shared file")),
                                            file.value("file_size", Json(nullptr)), "queued"));
    }
    // Outside the block, so the lock is already released while the event is written.
    announce(data_dir, orvik, "contact_id", contact);
    send_json_answer(fd, 200, Json { { "data", data } });
}

void share_status(int fd, fs::path const& data_dir, Json const& request)
{
    auto operation = text_at(request, "operation_id");
    auto contact = text_at(request, "contact_id");
    auto shares = read_object(local_shares_path(data_dir));
    // An operation id paired with the wrong contact is answered just like an unknown one, with
    // HTTP 200 and not_found in the data.
    if (operation.empty() || !shares.contains(operation) || text_at(shares[operation], "contact_id") != contact) {
        Json data = { { "status", "not_found" }, { "operation_id", operation }, { "contact_id", contact },
                      { "message", "There is no share with that operation id." } };
        return send_json_answer(fd, 200, Json { { "data", data } });
    }
    // A copy: the newer status goes into the answer alone, and the shares file keeps "queued". If
    // the transfer can't be found or has no status, that stored value is what the caller sees.
    Json data = shares[operation];
    // The share follows its record: the status is the file's own by now.
    if (auto current = transfer_tool(data_dir, "transfer_status", Json { { "transfer_id", data["transfer_id"] } }))
        if (auto status = common::string_at(*current, "status"); status && *status != "not_found")
            data["status"] = *status;
    send_json_answer(fd, 200, Json { { "data", data } });
}

}

std::optional<Json> sharing_tool(fs::path const& data_dir, std::string const& orvik, std::string const& tool,
                                 Json const& arguments)
{
    if (tool == "transfer_send")
        return transfer_send(data_dir, orvik, arguments);
    return std::nullopt;
}

bool sharing_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                   std::string_view path, std::string const& body)
{
    if (method != "POST" || (path != "/api/v1/local-resource/share" && path != "/api/v1/local-resource/share/status"))
        return false;
    auto parsed = common::parse_json(body);
    // A body that isn't a JSON object counts as an empty one, so the handler's own checks answer
    // it: 400 from share, not_found from the status route.
    Json request = parsed && parsed->is_object() ? *parsed : Json::object();
    if (path == "/api/v1/local-resource/share")
        share(fd, data_dir, orvik, request);
    else
        share_status(fd, data_dir, request);
    return true;
}

}
