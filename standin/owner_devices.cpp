/*
 * Answers the owner-device routes: listing and pairing phones, making offers, revoking, renaming,
 * and reviving reconcile jobs. Its state is one JSON file, reached through kOwnerDevices, and each
 * route that uses it takes that store's lock before reading and keeps it through any write.
 * owner_device_route offers POST requests to pairing_change first, then tries its own routes. A
 * scan adds a pairing request, accepting it adds a phone, and the next list read moves the request
 * on to "connected". Two further functions only read files in the control folder and take no lock.
 */
#include "standin/owner_devices.h"
#include "standin/store.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr Store kOwnerDevices { "owner-devices.json", "owner-devices.lock" };

// Returns a copy, and an empty array when the key is missing or holds another kind of value.
// Changes to the copy reach the file only if the caller assigns it back into the store before
// writing.
Json array_at(Json const& store, char const* key)
{
    auto found = store.find(key);
    return found != store.end() && found->is_array() ? *found : Json::array();
}

Json list_answer(Json const& store)
{
    // Counting comes first because the array is moved into the answer afterwards. Rows with
    // another status, or none, are listed but counted in neither total: two active rows, one
    // revoked and one without a status give 2 and 1 for four devices.
    auto devices = array_at(store, "devices");
    std::int64_t active = 0;
    std::int64_t revoked = 0;
    for (auto const& row : devices) {
        auto status = row.is_object() ? common::string_at(row, "status") : std::nullopt;
        active += status == "active";
        revoked += status == "revoked";
    }
    Json data = Json::object();
    data["devices"] = std::move(devices);
    data["active_count"] = active;
    data["revoked_count"] = revoked;
    data["pairing_requests"] = array_at(store, "pairing_requests");
    return Json { { "data", std::move(data) } };
}

void revive(int fd, fs::path const& data_dir, std::string const& body)
{
    // A body that does not parse, is no object or has no job_id string ends in the same 400,
    // before the lock is taken.
    auto request = common::parse_json(body);
    auto job_id = request && request->is_object() ? common::string_at(*request, "job_id") : std::nullopt;
    if (!job_id)
        return send_error(fd, 400, "invalid_request", "job_id is required.");
    ControlLock lock(kOwnerDevices.lock);
    auto store = kOwnerDevices.read(data_dir);
    auto jobs = array_at(store, "jobs");
    for (auto& job : jobs) {
        // A job without an id compares unequal to the one asked for, so it is passed over.
        if (!job.is_object() || common::string_at(job, "job_id") != *job_id)
            continue;
        // Remembered before the state changes, since the answer depends on it: "already_active"
        // for a job that was running, "revived" for one that was not.
        bool running = common::string_at(job, "state") == "running";
        if (!running) {
            job["state"] = "running";
            job.erase("reason");
            // `job` belongs to the copy made by array_at, so the whole list must go back into the
            // store or the write would save the old jobs. A job that was already running skips the
            // write.
            store["jobs"] = jobs;
            kOwnerDevices.write(data_dir, store);
        }
        return send_json_answer(fd, 200,
                                Json { { "data", Json { { "status", running ? "already_active" : "revived" },
                                                        { "job_id", *job_id } } } });
    }
    send_error(fd, 404, "not_found", "No such job.");
}

// A small QR-looking SVG: the stand-in draws no real code.
constexpr char const* kOfferSvgBase64 =
    "PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHZpZXdCb3g9IjAgMCA4IDgiPjxwYXRoIGQ9Ik0wIDBoM3YzSDB6TTUgMGgzdjNINXpN"
    "MCA1aDN2M0gwek00IDRoMXYxSDR6Ii8+PC9zdmc+";

// Adds the reference to the store's offers in memory only; the caller must save. The URI itself is
// not kept, so later steps can name an offer only by its reference.
Json offer_answer(Json& store, char const* prefix, std::string const& reference)
{
    Json data = Json::object();
    data["offer_uri"] = std::string(prefix) + common::random_hex(16);
    data["qr_svg"] = std::string("data:image/svg+xml;base64,") + kOfferSvgBase64;
    data["expires_at_ms"] = now_ms() + 10 * 60 * 1000;
    data["offer_reference"] = reference;
    // A missing key becomes null when indexed, and this turns it into an array so the append below
    // works.
    if (!store["offers"].is_array())
        store["offers"] = Json::array();
    store["offers"].push_back(reference);
    return Json { { "data", std::move(data) } };
}

// An unreadable or non-object body becomes an empty object, so the routes fall back on their
// defaults or find no match instead of refusing the body itself.
Json request_body(std::string const& body)
{
    auto parsed = common::parse_json(body);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

// Makes "devices" an array as a side effect, which lets the accept route append right after a
// failed search. The pointer leads into the store, so it is good only until that list is changed.
Json* device_with_id(Json& store, std::string const& id)
{
    if (!store["devices"].is_array())
        store["devices"] = Json::array();
    for (auto& row : store["devices"])
        if (row.is_object() && common::string_at(row, "id") == id)
            return &row;
    return nullptr;
}

// Pairing, offers, removal and renaming over the same file.
bool pairing_change(int fd, fs::path const& data_dir, std::string_view path, std::string const& body)
{
    // Each path here needs its own branch below, apart from names/follow-home, which takes the
    // closing answer. A path added without a branch would be told "followed" and do nothing.
    static constexpr std::string_view kRoutes[] = {
        "/api/v1/owner-device/pair", "/api/v1/owner-device/pair-offer", "/api/v1/owner-device/pair-accept",
        "/api/v1/owner-device/pair-decline", "/api/v1/device-sync/connect-offer", "/api/v1/owner-device/revoke",
        "/api/v1/owner-device/rename", "/api/v1/owner-device/names/follow-home", "/api/v1/standin/owner-device/scan",
    };
    if (std::find(std::begin(kRoutes), std::end(kRoutes), path) == std::end(kRoutes))
        return false;
    auto request = request_body(body);
    // Covers all the branches, so the store read next cannot be changed by another holder of this
    // lock before it is saved. The branches that change something call save() themselves.
    ControlLock lock(kOwnerDevices.lock);
    auto store = kOwnerDevices.read(data_dir);
    auto save = [&] { kOwnerDevices.write(data_dir, store); };
    // The mere presence of the key refuses the offer, whatever its value. Because this comes
    // before the normal branch, a refused request adds no offer to the store.
    if (path == "/api/v1/owner-device/pair-offer" && store.contains("refuse_pairing")) {
        Json refusal { { "error", Json { { "code", "home_pairing_not_this_agent" },
                                         { "message", "This ORvik does not hold the home." } } } };
        // The holder's endpoint is passed on only when the setting is an object that has it; any
        // other value gives the bare error.
        if (store["refuse_pairing"].is_object() && store["refuse_pairing"].contains("holder_ipc_endpoint"))
            refusal["data"] = Json { { "holder_ipc_endpoint", store["refuse_pairing"]["holder_ipc_endpoint"] } };
        send_json_answer(fd, 409, refusal);
        return true;
    }
    if (path == "/api/v1/owner-device/pair-offer") {
        // The number counts the whole offers list, which connect offers share. With an empty list
        // the result is "or-1"; after one connect offer the next setup offer is "or-2".
        auto count = store["offers"].is_array() ? store["offers"].size() : 0;
        auto answer = offer_answer(store, "quillmere-setup:v1:", "or-" + std::to_string(count + 1));
        save();
        send_json_answer(fd, 200, answer);
        return true;
    }
    if (path == "/api/v1/device-sync/connect-offer") {
        auto answer = offer_answer(store, "quillmere-connect:v1:", "co-" + common::string_at(request, "device_id").value_or(""));
        save();
        send_json_answer(fd, 200, answer);
        return true;
    }
    if (path == "/api/v1/standin/owner-device/scan") {
        // A phone scanned the live setup offer: its request waits for the home.
        auto offers = array_at(store, "offers");
        // Without a reference in the request the newest offer is taken, since offers are appended
        // in order. With no offers at all it is an empty string, and the scan still succeeds.
        auto reference = common::string_at(request, "offer_reference")
                             .value_or(offers.empty() ? std::string() : offers.back().get<std::string>());
        if (!store["pairing_requests"].is_array())
            store["pairing_requests"] = Json::array();
        // The list size plus one gives both ids, so a scan into an empty list makes "req-1" and
        // "rv-1".
        auto n = std::to_string(store["pairing_requests"].size() + 1);
        auto name = common::string_at(request, "name").value_or("Work phone");
        Json pending { { "request_id", "req-" + n }, { "rendezvous", "rv-" + n }, { "name", name }, { "device_name", name },
                       { "request_contract", 1 },
                       { "offer_reference", reference }, { "state", "waiting_for_home" }, { "can_approve", true },
                       { "created_at_ms", now_ms() } };
        store["pairing_requests"].push_back(pending);
        save();
        send_json_answer(fd, 200, Json { { "data", pending } });
        return true;
    }
    if (path == "/api/v1/owner-device/pair-accept" || path == "/api/v1/owner-device/pair-decline") {
        auto rendezvous = common::string_at(request, "rendezvous").value_or("");
        auto requests = array_at(store, "pairing_requests");
        // The "rendezvous" value sent may be either id of the request, so "rv-1" and "req-1" find
        // the same entry.
        auto found = std::find_if(requests.begin(), requests.end(), [&](Json const& one) {
            return common::string_at(one, "rendezvous") == rendezvous || common::string_at(one, "request_id") == rendezvous;
        });
        if (found == requests.end()) {
            send_error(fd, 404, "not_found", "That pairing request is no longer waiting.");
            return true;
        }
        // Both answer with the list as it now stands, as the list route would.
        if (path == "/api/v1/owner-device/pair-decline") {
            requests.erase(found);
            // The erase worked on a copy, so the list is put back before saving and before
            // list_answer reads the store.
            store["pairing_requests"] = requests;
            save();
            auto answer = list_answer(store);
            answer["data"]["declined"] = true;
            send_json_answer(fd, 200, answer);
            return true;
        }
        (*found)["state"] = "approved";
        // Derived from the request id, so "req-1" becomes "phone-req-1" and accepting the same
        // request again arrives at the same device id.
        auto id = "phone-" + common::string_at(*found, "request_id").value_or("1");
        // The home reaches the phone on every orvik of this computer at once.
        Json coverage = Json::array({ Json { { "status", "applied" }, { "row_incarnation", "1" }, { "authorization_epoch", "1" } } });
        // Pairing and last-seen times are whole seconds, hence the division by 1000, while fields
        // ending in _ms keep milliseconds.
        Json phone { { "id", id }, { "name", common::string_at(*found, "device_name").value_or("Phone") },
                     { "status", "active" }, { "presence", "online" }, { "paired_at", now_ms() / 1000 },
                     { "last_seen_at", now_ms() / 1000 }, { "home_channel_coverage", coverage } };
        (*found)["device_id"] = id;
        // The approved request stays in the list, now with its device id, because the list route
        // later looks for the "approved" state to move it on.
        store["pairing_requests"] = requests;
        // Guards against a second row when a request is accepted twice. The call also makes sure
        // there is an array for the append.
        if (!device_with_id(store, id))
            store["devices"].push_back(phone);
        save();
        auto answer = list_answer(store);
        answer["data"]["status"] = "approved";
        answer["data"]["device"] = phone;
        send_json_answer(fd, 200, answer);
        return true;
    }
    if (path == "/api/v1/owner-device/pair") {
        // Revoking keeps a phone's row, so revoked phones count towards the number: with two rows
        // of any status the next id is "phone-code-3".
        auto n = std::to_string((store["devices"].is_array() ? store["devices"].size() : 0) + 1);
        Json phone { { "id", "phone-code-" + n }, { "name", common::string_at(request, "display_name").value_or("") },
                     { "status", "active" }, { "presence", "never" }, { "paired_at", now_ms() / 1000 } };
        if (!store["devices"].is_array())
            store["devices"] = Json::array();
        store["devices"].push_back(phone);
        save();
        send_json_answer(fd, 200, Json { { "data", Json { { "device", phone } } } });
        return true;
    }
    if (path == "/api/v1/owner-device/revoke") {
        auto id = common::string_at(request, "id").value_or("");
        // The row is marked, not removed, so it stays in the list and moves from the active count
        // to the revoked one. Revoking it again succeeds and renews the time.
        auto* row = device_with_id(store, id);
        if (!row) {
            send_error(fd, 404, "not_found", "That phone is not linked.");
            return true;
        }
        (*row)["status"] = "revoked";
        (*row)["revoked_at"] = now_ms() / 1000;
        (*row)["home_revocation"] = Json { { "revoked_on", 1 }, { "pending_on", 0 } };
        save();
        // Built after the row was changed, so the counts sent back already include this
        // revocation.
        auto answer = list_answer(store);
        answer["data"]["home_revocation"] = Json { { "device_id", id }, { "revoked_on", 1 }, { "pending_on", 0 } };
        answer["data"]["removal_convergence"] = Json { { "pending_bots", 0 } };
        send_json_answer(fd, 200, answer);
        return true;
    }
    if (path == "/api/v1/owner-device/rename") {
        auto id = common::string_at(request, "id").value_or("");
        auto* row = device_with_id(store, id);
        if (!row) {
            send_error(fd, 404, "not_found", "That phone is not linked.");
            return true;
        }
        auto name = common::string_at(request, "name").value_or("");
        // Compared before the name is overwritten, or it would always come out false. A row
        // without a name counts as changed, even when the new name is empty.
        bool changed = common::string_at(*row, "name") != name;
        (*row)["name"] = name;
        Json device = *row;
        save();
        send_json_answer(fd, 200, Json { { "data", Json { { "device", device }, { "changed", changed } } } });
        return true;
    }
    send_json_answer(fd, 200, Json { { "data", Json { { "followed", true } } } });
    return true;
}

}

bool owner_device_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                        std::string_view path, std::string const& body)
{
    // A false result means only that the path is not a pairing route and nothing was written, so
    // the revive route further down still gets its turn.
    if (method == "POST" && pairing_change(fd, data_dir, path, body))
        return true;
    if (method == "GET" && path == "/api/v1/owner-device/list") {
        ControlLock lock(kOwnerDevices.lock);
        auto store = kOwnerDevices.read(data_dir);
        // Copied out before the states move on. The first list after an approval therefore still
        // shows "approved", and the one after it shows "connected".
        auto answer = list_answer(store);
        // An approved phone connects by the next read; the home covers it then.
        bool moved = false;
        if (store["pairing_requests"].is_array())
            for (auto& request : store["pairing_requests"])
                if (request.is_object() && common::string_at(request, "state") == "approved") {
                    request["state"] = "connected";
                    moved = true;
                }
        // A plain read leaves the file alone; only a request that moved on causes a write.
        if (moved)
            kOwnerDevices.write(data_dir, store);
        send_json_answer(fd, 200, answer);
        return true;
    }
    if (method == "GET" && path == "/api/v1/owner-device/reconcile-jobs") {
        Json jobs;
        {
            // The lock lasts just for the read, since what follows touches only the copy.
            ControlLock lock(kOwnerDevices.lock);
            jobs = array_at(kOwnerDevices.read(data_dir), "jobs");
        }
        // A job that names no orvik is answered with this daemon's own. The addition is not
        // stored, so another daemon reading the same job would put in its own id.
        for (auto& job : jobs)
            if (job.is_object() && !job.contains("orvik_id"))
                job["orvik_id"] = orvik;
        send_json_answer(fd, 200, Json { { "data", Json { { "jobs", std::move(jobs) } } } });
        return true;
    }
    if (method == "POST" && path == "/api/v1/owner-device/reconcile-jobs/revive") {
        revive(fd, data_dir, body);
        return true;
    }
    return false;
}

Json home_holder_answer()
{
    auto holder = read_object(control_dir() / "home-holder.json");
    Json data = Json::object();
    // A missing value is sent as null, so both keys are present in the answer whether or not a
    // holder is recorded.
    data["holder_orvik_id"] = holder.contains("holder_orvik_id") ? holder["holder_orvik_id"] : Json(nullptr);
    data["holder_ipc_endpoint"] = holder.contains("holder_ipc_endpoint") ? holder["holder_ipc_endpoint"] : Json(nullptr);
    return Json { { "data", std::move(data) } };
}

// Gives nothing both when the file cannot be read and when its text does not parse, so a caller
// cannot tell the two apart. Any valid JSON is passed on, whether or not it is an object.
std::optional<Json> owner_device_reconciliation()
{
    auto text = common::read_file(control_dir() / "owner-device-reconciliation.json");
    if (!text)
        return std::nullopt;
    auto parsed = common::parse_json(*text);
    return parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
}

}
