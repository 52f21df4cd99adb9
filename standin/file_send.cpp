/*
 * Answers the quote and defer routes from one JSON store, which is read from disk again for each
 * request. file_send_route turns the path into an action, checks the body and hands it to quote,
 * defer or step. defer creates an operation and step moves it on through send_now or finish, which
 * also hand a contact's send to the transfer records. The calls that change the store take the
 * control lock before reading and hold it until the answer is sent, so a read and its write belong
 * together.
 */
#include "standin/file_send.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/transfers.h"

#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unistd.h>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

constexpr char kQuoteRoute[] = "/api/v1/local-resource/file-quote";
constexpr char kDeferRoute[] = "/api/v1/local-resource/file-defer";
// This limit is decimal, while the two below are binary: 20 << 20 is 20,971,520 bytes.
constexpr std::uint64_t kDirectMaxBytes = 100'000'000;
constexpr std::uint64_t kForwardMaxBytes = 20ull << 20;
constexpr std::uint64_t kPointBytes = 1ull << 20;

constexpr Store kFileSends { "file-sends.json", "file-sends.lock" };

// named_file, recipients and operation_view index these three keys on a const store, where
// operator[] cannot add a missing key. They are therefore put in place here, before a caller sees
// the store.
Json read_file_sends(fs::path const& data_dir)
{
    auto store = kFileSends.read(data_dir);
    for (auto key : { "operations", "references", "group_recipients" })
        object_in(store, key);
    return store;
}

// The file the request names, as the daemon would find it on this computer.
struct NamedFile {
    std::string name;
    std::uint64_t size { 0 };
};

// A file_path wins over a resource_ref. Each failure gives the same nullopt, so the callers need
// only one refusal for a missing, unreadable or unknown file.
std::optional<NamedFile> named_file(Json const& store, Json const& request)
{
    std::string path = text(request, "file_path");
    if (path.empty()) {
        auto reference = text(request, "resource_ref");
        if (reference.empty() || !store["references"].contains(reference))
            return std::nullopt;
        path = text(store["references"], reference.c_str());
    }
    std::error_code error;
    // The empty test also catches a reference that is kept with an empty path. The error_code
    // overloads report a failed lookup as a value instead of throwing.
    if (path.empty() || !fs::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0)
        return std::nullopt;
    auto size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    // Only the last part of the path is given out: "/tmp/a/report.pdf" is named "report.pdf".
    return NamedFile { fs::path(path).filename().string(), size };
}

// Between two bools != is an exclusive or, so naming both a path and a reference fails just as
// naming neither does. The same holds for the contact and the group.
bool one_file_one_target(Json const& request)
{
    bool file = !text(request, "file_path").empty() != !text(request, "resource_ref").empty();
    bool target = !text(request, "contact_id").empty() != !text(request, "group_id").empty();
    return file && target;
}

// A group without a kept count, or with a count of zero or less, is taken as one recipient, so the
// number is at least 1.
std::uint64_t recipients(Json const& store, Json const& request)
{
    auto group = text(request, "group_id");
    if (group.empty())
        return 1;
    auto count = common::integer_at(store["group_recipients"], group);
    return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 1;
}

Json estimate(Json const& store, Json const& request, NamedFile const& file)
{
    // Rounds up to whole points: 1,048,577 bytes give (1,048,577 + 1,048,575) / 1,048,576 = 2. An
    // empty file would come to 0, which max lifts to 1.
    auto points = std::max<std::uint64_t>(1, (file.size + kPointBytes - 1) / kPointBytes);
    bool forwardable = file.size <= kForwardMaxBytes;
    Json data = Json::object();
    data["file_name"] = file.name;
    data["file_size"] = file.size;
    // For a contact the key is left out, not set to null. The value is the size of one copy, not
    // multiplied by the recipients.
    if (!text(request, "group_id").empty())
        data["may_charge_bytes"] = file.size;
    data["recipient_count"] = recipients(store, request);
    data["direct_max_bytes"] = kDirectMaxBytes;
    data["direct_size_eligible"] = file.size <= kDirectMaxBytes;
    data["relay_fallback_max_bytes"] = kForwardMaxBytes;
    data["route_assessment"] = "undetermined";
    data["direct_payload_points"] = points;
    // The upper bound is three times the direct points, so a 5 MiB file has 5 points and a bound
    // of 15. Above the forwarding limit the bound is null; a file of exactly 20 MiB still has one.
    data["relay_fallback"] = Json { { "size_eligible", forwardable },
                                    { "single_attempt_points_upper_bound", forwardable ? Json(points * 3) : Json(nullptr) } };
    data["turn_estimate"] = "unknown";
    data["affordability"] = "unknown";
    data["central_balance"] = store.contains("central_balance") ? store["central_balance"] : Json(nullptr);
    return data;
}

// The operation as the routes answer it; unknown ids are "not_found".
Json operation_view(Json const& store, std::string const& operation_id)
{
    Json view = Json::object();
    auto const& operations = store["operations"];
    Json const* kept = operations.contains(operation_id) ? &operations[operation_id] : nullptr;
    // The fallback stands in for an absent key only; a null kept in the operation is passed on as
    // null.
    auto field = [&](char const* key, Json fallback) {
        view[key] = kept && kept->contains(key) ? (*kept)[key] : std::move(fallback);
    };
    view["operation_id"] = operation_id;
    field("status", "not_found");
    field("transfer_id", nullptr);
    field("fanout_id", nullptr);
    field("requires_explicit_retry", false);
    field("reason_code", nullptr);
    field("retry_after_ms", nullptr);
    field("message", "");
    return view;
}

// The contact's outgoing row of a sent operation, kept in step with it.
void keep_row(fs::path const& data_dir, Json const& operation)
{
    auto contact = text(operation, "contact_id");
    // Group sends leave here, because defer keeps a group_id for them and no contact_id. For a
    // contact, send_now sets the transfer id before it calls this.
    if (contact.empty() || !operation["transfer_id"].is_string())
        return;
    Json row = Json::object();
    row["transfer_id"] = operation["transfer_id"];
    row["direction"] = "outgoing";
    row["file_name"] = operation.value("file_name", Json(""));
    row["file_size"] = operation.value("file_size", Json(nullptr));
    row["status"] = operation["status"];
    row["progress"] = nullptr;
    // Taken from sent_at, so the row written by finish carries the same time as the one written by
    // send_now.
    row["created_at"] = operation.value("sent_at", Json(now_seconds()));
    add_transfer_record(data_dir, contact, std::move(row));
}

// The status is set before keep_row runs, because the row copies it from the operation.
void finish(fs::path const& data_dir, Json& operation)
{
    operation["status"] = "completed";
    operation["requires_explicit_retry"] = false;
    if (operation["quota"].is_object()) {
        operation["quota"]["path"] = "direct";
        operation["quota"]["completed"] = true;
    }
    keep_row(data_dir, operation);
}

void send_now(fs::path const& data_dir, Json& operation)
{
    bool group = text(operation, "target_kind") == "group";
    operation["status"] = group ? "in_progress" : "streaming";
    operation["requires_explicit_retry"] = false;
    operation["reason_code"] = nullptr;
    operation["retry_after_ms"] = nullptr;
    // An id that is already there is kept, so an explicit retry goes on under the id of the first
    // attempt. The same holds for transfer_id below.
    if (group && !operation["fanout_id"].is_string())
        operation["fanout_id"] = "f-" + common::random_hex(6);
    if (!group && !operation["transfer_id"].is_string())
        operation["transfer_id"] = "t-" + common::random_hex(6);
    operation["sent_at"] = now_seconds();
    // The record is made on the first send and left alone on a retry, so op_ref and the charges so
    // far survive. A group of three starts with legs_total 3 and legs_charged 0.
    if (!operation["quota"].is_object())
        operation["quota"] = Json { { "op_ref", common::random_hex(16) },
                                    { "net_bytes_per_copy", operation.value("file_size", Json(0)) },
                                    { "legs_total", operation.value("recipient_count", Json(1)) },
                                    { "legs_charged", 0 },
                                    { "charged_bytes", 0 },
                                    { "path", "unknown" },
                                    { "wait", nullptr },
                                    { "resets_at_unix_secs", nullptr },
                                    { "completed", false },
                                    { "via_home", nullptr } };
    keep_row(data_dir, operation);
}

// Takes no lock, since it writes nothing. The request's shape is checked before the disk is
// touched.
void quote(int fd, fs::path const& data_dir, Json const& request)
{
    if (!one_file_one_target(request))
        return send_error(fd, 400, "invalid_request", "Name one file and one contact or group.");
    auto store = read_file_sends(data_dir);
    auto file = named_file(store, request);
    if (!file)
        return send_error(fd, 409, "file_not_local", "That file is not on this computer.");
    send_json_answer(fd, 200, Json { { "data", estimate(store, request, *file) } });
}

void defer(int fd, fs::path const& data_dir, Json const& request)
{
    auto operation_id = text(request, "operation_id");
    if (operation_id.empty() || !one_file_one_target(request))
        return send_error(fd, 400, "invalid_request", "Name one file, one contact or group and the operation.");
    ControlLock lock(kFileSends.lock);
    auto store = read_file_sends(data_dir);
    // The file is looked up for a new id only, so a repeated request is answered even if the file
    // has gone since. It must still name one file and one target to get this far.
    if (!store["operations"].contains(operation_id)) {
        auto file = named_file(store, request);
        if (!file)
            return send_error(fd, 409, "file_not_local", "That file is not on this computer.");
        bool group = !text(request, "group_id").empty();
        Json operation = Json::object();
        operation["status"] = "owner_deferred";
        operation["requires_explicit_retry"] = false;
        operation["target_kind"] = group ? "group" : "contact";
        operation[group ? "group_id" : "contact_id"] = text(request, group ? "group_id" : "contact_id");
        // Name and size are fixed at this moment. The path is not kept, and the later steps work
        // from these values without opening the file.
        operation["file_name"] = file->name;
        operation["file_size"] = file->size;
        operation["recipient_count"] = recipients(store, request);
        store["operations"][operation_id] = std::move(operation);
        kFileSends.write(data_dir, store);
    }
    send_json_answer(fd, 200, Json { { "data", operation_view(store, operation_id) } });
}

void step(int fd, fs::path const& data_dir, std::string_view action, Json const& request)
{
    auto operation_id = text(request, "operation_id");
    if (operation_id.empty())
        return send_error(fd, 400, "invalid_request", "Name the operation.");
    ControlLock lock(kFileSends.lock);
    auto store = read_file_sends(data_dir);
    if (store["operations"].contains(operation_id)) {
        // A reference into the store, so what send_now and finish change is part of what is
        // written below.
        auto& operation = store["operations"][operation_id];
        auto status = text(operation, "status");
        bool retry = common::bool_at(operation, "requires_explicit_retry").value_or(false);
        // A resume is also accepted in any other status while requires_explicit_retry is set;
        // send_now clears that flag. An action that does not fit the status changes nothing:
        // cancelling a "streaming" send answers it still streaming.
        if (action == "resume" && (status == "owner_deferred" || retry))
            send_now(data_dir, operation);
        else if (action == "cancel" && (status == "owner_deferred" || status == "resource_wait"))
            operation["status"] = "cancelled";
        else if (action == "status" && common::bool_at(store, "complete_on_status").value_or(false)
                 && (status == "streaming" || status == "in_progress"))
            finish(data_dir, operation);
        kFileSends.write(data_dir, store);
    }
    send_json_answer(fd, 200, Json { { "data", operation_view(store, operation_id) } });
}

}

// False means that nothing was written to fd and the caller may try another route. From the body
// check on, each path sends an answer and returns true.
bool file_send_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path,
                     std::string const& body)
{
    std::string_view action;
    if (path == kQuoteRoute)
        action = "quote";
    else if (path == kDeferRoute)
        action = "defer";
    else if (path.starts_with(kDeferRoute) && path.substr(std::string_view(kDeferRoute).size()).starts_with('/'))
        action = path.substr(std::string_view(kDeferRoute).size() + 1);
    if (method != "POST" || !(action == "quote" || action == "defer" || action == "status" || action == "resume"
                              || action == "cancel"))
        return false;
    auto request = common::parse_json(body);
    if (!request || !request->is_object()) {
        send_error(fd, 400, "invalid_json", "The request body is not a JSON object.");
        return true;
    }
    if (action == "quote")
        quote(fd, data_dir, *request);
    else if (action == "defer")
        defer(fd, data_dir, *request);
    else
        step(fd, data_dir, action, *request);
    return true;
}

// An unknown id and an operation without a record both give nullopt. The record is returned as a
// copy, since the store ends with this call.
std::optional<Json> file_send_quota(fs::path const& data_dir, std::string const& operation_id)
{
    ControlLock lock(kFileSends.lock);
    auto store = read_file_sends(data_dir);
    if (!store["operations"].contains(operation_id))
        return std::nullopt;
    auto const& operation = store["operations"][operation_id];
    if (!operation.contains("quota"))
        return std::nullopt;
    return operation["quota"];
}

}
