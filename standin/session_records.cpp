/*
 * Answers the session-record routes from one JSON document per data folder. session_record_route
 * matches the path first, then loads a Records for this one request and passes it to the handler
 * for that path. A handler works on the document in memory and has to call save before it answers,
 * since the Records is dropped when the request ends. Activity records, transcripts and archives
 * share the key that session_key builds, while sessions and connections are plain lists.
 */
#include "standin/session_records.h"
#include "standin/store.h"
#include "standin/binding_history.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/query.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr char kReleaseSchema[] = "quillmere.session_release.v1";

// The records of one data folder, read whole with every list and map present.
// No lock guards them: each request reads and writes the file whole.
struct Records {
    // Declared before doc because members are initialised in declaration order and doc's
    // initialiser calls file(), which reads data_dir. Swapping the two would read an unconstructed
    // path.
    fs::path data_dir;
    Json doc;
    explicit Records(fs::path const& dir)
        : data_dir(dir)
        , doc(read_object(file()))
    {
        // Categories that aren't an object are replaced whole by the defaults. An existing object
        // stays as it is, even if it lacks one of the three kinds.
        if (!doc["categories"].is_object())
            doc["categories"] = Json { { "context", true }, { "file", true }, { "skills", true } };
        // The handlers index these keys without checking for them, some through a const document,
        // so they have to exist before a handler runs.
        for (char const* list : { "sessions", "connections", "readiness_sessions", "released" })
            list_in(doc, list);
        for (char const* map : { "activity_records", "transcripts", "archives" })
            object_in(doc, map);
    }
    fs::path file() const { return data_dir / "session-records.json"; }
    void save() const { write_object(file(), doc); }
};

// Success wraps the payload in "data" and refuse wraps its message in "error", so a client can
// tell the two apart by the outer key.
void answer(int fd, Json payload) { send_json_answer(fd, 200, Json { { "data", std::move(payload) } }); }

// The error code is the same for each refusal, so callers have to go by the HTTP status and the
// message.
void refuse(int fd, int status, std::string message)
{
    send_json_answer(fd, status, Json { { "error", Json { { "code", "session_records" }, { "message", std::move(message) } } } });
}

// Session "s1" on host "cli" gives "s1:cli". Seeded maps need exactly this form, or their entries
// aren't found.
std::string session_key(Json const& body) { return text(body, "session_id") + ":" + text(body, "host_kind"); }

// An integer "storage_bytes" in the document wins and stays as it is when copies come or go,
// because no handler here updates it. Otherwise the sizes of the kept copies are added up across
// sessions: copies of 100 and 250 in one session and 50 in another give 400.
std::int64_t storage_bytes(Json const& doc)
{
    if (doc.contains("storage_bytes") && doc["storage_bytes"].is_number_integer())
        return doc["storage_bytes"].get<std::int64_t>();
    std::int64_t total = 0;
    for (auto const& [key, copies] : doc["archives"].items())
        for (auto const& copy : copies)
            total += copy.value("archived_bytes", std::int64_t { 0 });
    return total;
}

void context_delete(int fd, Records& store, Json const& body)
{
    auto& records = store.doc["activity_records"];
    std::size_t removed = 0;
    // The mere presence of keep_copies selects the single-session form; its value isn't read. A
    // session_id string does the same, so a null session_id without keep_copies means the records
    // of all sessions.
    bool one_session = body.contains("keep_copies");
    auto const& session = body.contains("session_id") ? body["session_id"] : Json(nullptr);
    if (one_session || session.is_string()) {
        auto key = session_key(body);
        if (records.contains(key)) {
            // Counted before the erase, since the list is gone afterwards and the answer reports
            // the number.
            removed = records[key].size();
            records.erase(key);
        }
    } else {
        // The total is the sum of the list lengths, not the number of sessions: lists of 2 and 3
        // records report 5.
        for (auto const& [key, list] : records.items())
            removed += list.size();
        records = Json::object();
    }
    store.save();
    answer(fd, Json { { "status", removed ? "forgotten" : "nothing_saved" },
                      { "message", "Deleted " + std::to_string(removed) + " activity records." } });
}

void details_list(int fd, Records const& store, Json const& body)
{
    // A copy, so cutting it to the limit shortens the answer and leaves the stored rows alone.
    auto sessions = store.doc["sessions"];
    if (body.contains("limit") && body["limit"].is_number_integer()) {
        // Clamped so that the iterator arithmetic below can't step before the start: -4 becomes 0
        // and gives an empty list. With five rows and a limit of 2 the first two stay; without an
        // integer limit they all do.
        auto limit = std::max<std::int64_t>(0, body["limit"].get<std::int64_t>());
        if (static_cast<std::int64_t>(sessions.size()) > limit)
            sessions.erase(sessions.begin() + limit, sessions.end());
    }
    Json payload = Json::object();
    payload["sessions"] = sessions;
    payload["connections"] = store.doc["connections"];
    auto key = session_key(body);
    payload["activity_records"] = store.doc["activity_records"].contains(key) ? store.doc["activity_records"][key]
                                                                              : Json::array();
    payload["readiness_sessions"] = store.doc["readiness_sessions"];
    // These two are passed on only when the document has them, so a client sees a missing key and
    // not a null. The lists above are present even when empty.
    if (store.doc.contains("seat_recovery_read"))
        payload["seat_recovery_read"] = store.doc["seat_recovery_read"];
    if (store.doc.contains("activity_focus"))
        payload["activity_focus"] = store.doc["activity_focus"];
    answer(fd, std::move(payload));
}

// Decides in a fixed order: repeated request, unknown connection, scripted status, real release.
// Only the last one changes the document and the binding history; the other three answer with the
// echoes and a status.
void release_exact(int fd, Records& store, std::string const& orvik, Json const& body)
{
    Json out = Json::object();
    out["schema"] = kReleaseSchema;
    out["request_id"] = body.contains("request_id") ? body["request_id"] : Json(nullptr);
    out["connection_ref"] = body.contains("connection_ref") ? body["connection_ref"] : Json(nullptr);
    out["orvik_id"] = orvik;
    out["generation"] = body.contains("generation") ? body["generation"] : Json(nullptr);
    auto request_id = text(body, "request_id");
    auto& released = store.doc["released"];
    // Has to come before the row lookup. The first release removed the row, so a retry with the
    // same request id would otherwise be told stale_target.
    if (!request_id.empty() && std::ranges::find(released, Json(request_id)) != released.end()) {
        out["status"] = "already_released";
        return answer(fd, std::move(out));
    }
    auto& rows = store.doc["readiness_sessions"];
    auto ref = text(body, "connection_ref");
    auto row = std::ranges::find_if(rows, [&](Json const& item) { return text(item, "connection_reference") == ref; });
    // An empty reference is refused outright, so it can't match a row whose own reference reads as
    // empty.
    if (ref.empty() || row == rows.end()) {
        out["status"] = "stale_target";
        return answer(fd, std::move(out));
    }
    auto scripted = text(store.doc, "release_status");
    // Reached only for a live row, so a scripted status doesn't hide stale_target. The row stays
    // and the request id isn't remembered, which lets the same request succeed once the script is
    // removed.
    if (!scripted.empty() && scripted != "released") {
        out["status"] = scripted;
        if (scripted == "unavailable")
            out["message"] = "This connection can't be ended from here right now.";
        return answer(fd, std::move(out));
    }
    // Copied out before the erase, which invalidates the iterator.
    if (row->contains("seat_rule"))
        out["seat_rule"] = (*row)["seat_rule"];
    rows.erase(row);
    // A release without a request id still goes through but leaves nothing to recognise it by, so
    // its repeat finds no row and answers stale_target.
    if (!request_id.empty())
        released.push_back(request_id);
    store.save();
    append_binding_history(store.data_dir, "unbind", ref);
    out["status"] = "released";
    answer(fd, std::move(out));
}

std::string lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keeps the session's words as a new revision at the front of its list. Two early answers leave
// the file untouched: confirmation_required when the scan hits and the digest doesn't match, and
// unchanged when the newest copy already has these words.
void archive_create(int fd, Records& store, Json const& body)
{
    auto key = session_key(body);
    // A session without a transcript string gets a made-up sentence holding its id, so there is
    // something to archive without a seed.
    auto words = store.doc["transcripts"].contains(key) && store.doc["transcripts"][key].is_string()
        ? store.doc["transcripts"][key].get<std::string>()
        : "The words of session " + text(body, "session_id") + ".";
    auto digest = common::sha256_hex(words);
    bool hit = lower(words).find("api key") != std::string::npos;
    // The acknowledgement is tied to the exact words. If the transcript changes between the
    // question and the second create, the digest differs and the question is asked again.
    if (hit && text(body, "acknowledged_source_sha256") != digest)
        return answer(fd, Json { { "outcome", "confirmation_required" }, { "scan_hit", "api key" },
                                 { "source_sha256", digest } });
    auto& copies = store.doc["archives"][key];
    if (!copies.is_array())
        copies = Json::array();
    // Compares with the newest copy only, so the words A, then B, then A again make three
    // revisions.
    if (!copies.empty() && text(copies.front(), "body") == words)
        return answer(fd, Json { { "outcome", "unchanged" }, { "revision", copies.front()["revision"] } });
    // One above the newest copy: a front revision of 3 gives 4, and an empty list gives 1.
    // Numbering starts again at 1 once the session's copies are deleted.
    std::int64_t revision = copies.empty() ? 1 : copies.front().value("revision", std::int64_t { 0 }) + 1;
    Json copy = Json::object();
    copy["revision"] = revision;
    copy["captured_at"] = now_seconds();
    // The length in bytes, not characters, so text outside ASCII counts for more than it shows.
    copy["archived_bytes"] = static_cast<std::int64_t>(words.size());
    copy["body_present"] = true;
    copy["truncated"] = false;
    copy["scan_hit"] = hit ? Json("api key") : Json(nullptr);
    copy["body"] = words;
    // Newest first is the order that the unchanged check and the revision number rely on, as both
    // look at the front.
    copies.insert(copies.begin(), copy);
    store.save();
    answer(fd, Json { { "outcome", "created" }, { "revision", revision } });
}

void archive_list(int fd, Records const& store, Json const& body)
{
    auto key = session_key(body);
    Json listed = Json::array();
    if (store.doc["archives"].contains(key))
        for (auto copy : store.doc["archives"][key]) {
            // The loop variable is a copy, so dropping the body keeps the list answer small
            // without touching the stored text.
            copy.erase("body");
            listed.push_back(std::move(copy));
        }
    answer(fd, Json { { "archives", listed } });
}

void archive_read(int fd, Records const& store, Json const& body)
{
    auto key = session_key(body);
    // The fallbacks differ on purpose of matching: a request without a revision becomes -1 and a
    // copy without one reads as -2, so the two don't pair up.
    auto revision = body.contains("revision") && body["revision"].is_number_integer() ? body["revision"].get<std::int64_t>()
                                                                                       : -1;
    if (store.doc["archives"].contains(key))
        for (auto const& copy : store.doc["archives"][key])
            if (copy.value("revision", std::int64_t { -2 }) == revision && copy.value("body_present", false))
                return answer(fd, Json { { "revision", revision }, { "body", copy["body"] } });
    refuse(fd, 404, "That kept copy is not on this computer.");
}

void archive_delete(int fd, Records& store, Json const& body)
{
    auto key = session_key(body);
    // Counted before the erase for the message. A session with no copies counts 0 and answers
    // nothing_saved.
    auto count = store.doc["archives"].contains(key) ? store.doc["archives"][key].size() : 0;
    store.doc["archives"].erase(key);
    store.save();
    answer(fd, Json { { "status", count ? "forgotten" : "nothing_saved" },
                      { "message", "Deleted " + std::to_string(count) + " kept copies." } });
}

void history_forget(int fd, Records& store, Json const& body)
{
    auto key = session_key(body);
    auto session_id = text(body, "session_id");
    auto host_kind = text(body, "host_kind");
    Json kept = Json::array();
    // A row is dropped only when both id and host match, so the same session id under another host
    // stays.
    for (auto const& row : store.doc["sessions"])
        if (text(row, "session_id") != session_id || text(row, "host_kind") != host_kind)
            kept.push_back(row);
    store.doc["sessions"] = std::move(kept);
    store.doc["activity_records"].erase(key);
    store.doc["archives"].erase(key);
    store.save();
    answer(fd, Json { { "status", "forgotten" }, { "message", "Everything kept about this session is deleted." } });
}

}

// Returns false only for a path outside these routes, leaving the connection unanswered for the
// caller. Once the path is ours, each branch writes an answer and returns true, even for an error.
bool session_record_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                          std::string_view target, std::string const& body)
{
    auto path = target.substr(0, target.find('?'));
    bool ours = path.starts_with("/api/v1/session-context/") || path == "/api/v1/session-details/list"
        || path == "/api/v1/session-release/exact" || path.starts_with("/api/v1/session-archive/")
        || path == "/api/v1/session-history/forget";
    if (!ours)
        return false;
    Records store(data_dir);
    // Handled before the body is parsed, because the rest of the routes need a POST with a JSON
    // object and a status request has neither.
    if (method == "GET" && path == "/api/v1/session-context/status") {
        auto id = common::query_value(target, "orvik_id").value_or("");
        answer(fd, Json { { "orvik_id", id }, { "categories", store.doc["categories"] },
                          { "storage_bytes", storage_bytes(store.doc) } });
        return true;
    }
    auto parsed = common::parse_json(body);
    if (method != "POST" || !parsed || !parsed->is_object()) {
        refuse(fd, 400, "Send a JSON object.");
        return true;
    }
    auto const& request = *parsed;
    if (path == "/api/v1/session-context/switch") {
        // A scripted status answers with no sentence of its own, as a daemon
        // failing mid-write may.
        if (store.doc.contains("switch_status") && store.doc["switch_status"].is_number_integer()) {
            send_json_answer(fd, store.doc["switch_status"].get<int>(), Json::object());
            return true;
        }
        auto kind = text(request, "kind");
        if ((kind != "context" && kind != "file" && kind != "skills") || !request.contains("enabled")
            || !request["enabled"].is_boolean()) {
            refuse(fd, 400, "Unknown capture kind.");
            return true;
        }
        // The kind was checked above, so a request can't add other keys to the categories.
        store.doc["categories"][kind] = request["enabled"];
        store.save();
        answer(fd, Json { { "message", std::string("Recording of ") + kind + (request["enabled"].get<bool>() ? " is on." : " is off.") },
                          { "storage_bytes", storage_bytes(store.doc) } });
    } else if (path == "/api/v1/session-context/delete") {
        context_delete(fd, store, request);
    } else if (path == "/api/v1/session-details/list") {
        details_list(fd, store, request);
    } else if (path == "/api/v1/session-release/exact") {
        release_exact(fd, store, orvik, request);
    } else if (path == "/api/v1/session-archive/create") {
        archive_create(fd, store, request);
    } else if (path == "/api/v1/session-archive/list") {
        archive_list(fd, store, request);
    } else if (path == "/api/v1/session-archive/read") {
        archive_read(fd, store, request);
    } else if (path == "/api/v1/session-archive/delete") {
        archive_delete(fd, store, request);
    } else if (path == "/api/v1/session-history/forget") {
        history_forget(fd, store, request);
    } else {
        // Reached by unknown names under the two prefixes, and by a POST to the status path, which
        // is answered only for GET.
        refuse(fd, 404, "No such route.");
    }
    return true;
}

}
