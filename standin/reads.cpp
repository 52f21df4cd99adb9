/*
 * Answers the read-mark routes from one JSON store per data folder. read_route matches method and
 * path, looks up the folder's mode for that request, and calls a handler that loads the store with
 * read_state and works on that copy. Handlers that save it hold the reads lock from load to save,
 * so two requests cannot overwrite each other's marks. apply_read_blocks puts the same marks on
 * history rows, sharing the version and seen rules with snapshots so that both agree on what is
 * unread.
 */
#include "standin/reads.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/messages.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr char kLockName[] = "reads.lock";

enum class Mode { Cursor, Exact, ExactNoCapability };

// Read on each request, so a changed reads.json takes effect at once. A missing or unparsable
// file, or an unknown mode, counts as cursor.
Mode mode_of(fs::path const& data_dir)
{
    auto text = common::read_file(data_dir / "reads.json");
    auto parsed = text ? common::parse_json(*text) : std::unexpected(std::string());
    auto mode = parsed ? common::string_at(*parsed, "mode").value_or("cursor") : std::string("cursor");
    return mode == "exact" ? Mode::Exact : mode == "exact_no_capability" ? Mode::ExactNoCapability : Mode::Cursor;
}

fs::path state_path(fs::path const& data_dir) { return data_dir / "standin-reads.json"; }

// The read store, its fence made on first use.
Json read_state(fs::path const& data_dir)
{
    // An empty object to start from turns a missing or damaged file into a usable store. The
    // checks below also replace members of the wrong type, because the handlers index them without
    // testing again. Nothing is saved here: a fence made in this call lasts only if the caller
    // writes the state.
    Json state = Json::object();
    if (auto text = common::read_file(state_path(data_dir)))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            state = std::move(*parsed);
    if (!state["store_incarnation"].is_string())
        state["store_incarnation"] = common::random_hex(16);
    if (!state["request_epoch"].is_string())
        state["request_epoch"] = common::random_hex(16);
    if (!state["read_revision"].is_number_unsigned())
        state["read_revision"] = 0u;
    for (auto key : { "receipts", "read", "snapshots" })
        if (!state[key].is_object())
            state[key] = Json::object();
    if (!state["cursors"].is_array())
        state["cursors"] = Json::array();
    return state;
}

void write_state(fs::path const& data_dir, Json const& state)
{
    (void)common::write_file_atomically(state_path(data_dir), common::dump_json_pretty(state));
}

void refuse(int fd, int status, int code, char const* reason)
{
    send_json_answer(fd, status, Json { { "error", Json { { "code", code }, { "reason", reason } } } });
}

std::string item_key(std::string const& kind, std::string const& id) { return kind + ":" + id; }

// A message's activity version: its own block's, else one fixed by its id.
std::string version_of(Json const& message)
{
    if (message.contains("read_exact") && message["read_exact"].is_object())
        if (auto own = common::string_at(message["read_exact"], "activity_version"))
            return *own;
    return common::sha256_hex("message:" + text(message, "message_id")).substr(0, 32);
}

// A row's own seen flag wins. Otherwise the recorded version must equal the current one, so a
// message read at version a shows as unread again once its row carries version b.
bool seen_in(Json const& state, Json const& message)
{
    if (message.contains("read_exact") && message["read_exact"].is_object()
        && common::bool_at(message["read_exact"], "seen").value_or(false))
        return true;
    auto read = state["read"].find(item_key("message", text(message, "message_id")));
    return read != state["read"].end() && *read == version_of(message);
}

Json read_state_answer(Mode mode, Json const& state)
{
    Json data = Json::object();
    data["version"] = 1;
    data["capability"] = mode == Mode::Exact ? Json("owner.read.exact.v1") : Json();
    data["mode"] = "exact";
    data["store_incarnation"] = state["store_incarnation"];
    data["request_epoch"] = state["request_epoch"];
    data["read_revision"] = std::to_string(state["read_revision"].get<std::uint64_t>());
    return Json { { "data", std::move(data) } };
}

// Checks run in a fixed order: fence, then known operation, then items. A refusal or a replay
// returns before write_state, so the stored marks and revision stay as they were.
void read_exact(int fd, fs::path const& data_dir, Json const& body, std::string_view raw)
{
    ControlLock lock(kLockName);
    auto state = read_state(data_dir);
    if (text(body, "store_incarnation") != state["store_incarnation"])
        return refuse(fd, 409, 4092, "stale_store");
    if (text(body, "request_epoch") != state["request_epoch"])
        return refuse(fd, 409, 4093, "stale_epoch");
    auto operation = text(body, "operation_id");
    // Hashed over the raw bytes, not the parsed body, so a retry must repeat them exactly; even
    // different spacing under the same operation_id is a conflict.
    auto digest = common::sha256_hex(raw);
    if (auto known = state["receipts"].find(operation); known != state["receipts"].end()) {
        if ((*known)["request_digest"] != digest)
            return refuse(fd, 409, 4094, "operation_conflict");
        // A copy, so that the stored receipt keeps its status. Only the outer status changes; the
        // nested receipt still says "applied" with the first revision.
        Json replayed = *known;
        replayed["status"] = "replayed";
        return send_json_answer(fd, 200, Json { { "data", std::move(replayed) } });
    }
    if (!body.contains("items") || !body["items"].is_array())
        return refuse(fd, 400, 4000, "invalid_items");
    // A later item for the same key replaces the earlier version. The revision rises by one for
    // the whole operation, however many items it has: from 4, a request with three items gives 5.
    for (auto const& item : body["items"])
        state["read"][item_key(text(item, "item_kind"), text(item, "stable_id"))] = text(item, "activity_version");
    auto revision = state["read_revision"].get<std::uint64_t>() + 1;
    state["read_revision"] = revision;
    Json data = Json::object();
    data["status"] = "applied";
    for (auto key : { "operation_id", "conversation_kind", "conversation_id", "store_incarnation", "request_epoch" })
        data[key] = body.contains(key) ? body[key] : Json();
    data["request_digest"] = digest;
    data["receipt"] = Json { { "operation_id", operation }, { "status", "applied" }, { "read_revision", std::to_string(revision) } };
    // Stored and saved before the answer goes out, so a client that retries after a lost answer
    // finds its receipt.
    state["receipts"][operation] = data;
    write_state(data_dir, state);
    send_json_answer(fd, 200, Json { { "data", std::move(data) } });
}

// Freezes the unread incoming messages of a contact conversation.
void read_snapshot(int fd, fs::path const& data_dir, Json const& body)
{
    ControlLock lock(kLockName);
    auto state = read_state(data_dir);
    // Stays empty for a conversation kind other than contact, which still gets a snapshot with
    // item_count 0. Freezing marks nothing as read, and messages that arrive later are not added.
    Json items = Json::array();
    if (text(body, "conversation_kind") == "contact")
        for (auto const& message : stored_messages(data_dir))
            if (text(message, "contact_id") == text(body, "conversation_id") && text(message, "direction") == "incoming"
                && !seen_in(state, message))
                items.push_back(Json { { "item_kind", "message" }, { "stable_id", text(message, "message_id") },
                                       { "activity_version", version_of(message) } });
    auto id = "snap-" + common::random_hex(8);
    Json data = Json::object();
    data["status"] = "applied";
    data["snapshot_id"] = id;
    data["item_count"] = items.size();
    data["expires_at"] = nullptr;
    data["store_incarnation"] = state["store_incarnation"];
    data["request_epoch"] = state["request_epoch"];
    state["snapshots"][id] = std::move(items);
    write_state(data_dir, state);
    send_json_answer(fd, 200, Json { { "data", std::move(data) } });
}

// Ordinals count from 1 in the frozen order.
void read_snapshot_page(int fd, fs::path const& data_dir, Json const& body)
{
    auto state = read_state(data_dir);
    auto frozen = state["snapshots"].find(text(body, "snapshot_id"));
    if (frozen == state["snapshots"].end())
        return refuse(fd, 409, 4095, "snapshot_unavailable");
    // after_ordinal counts the items already handed out, so it is also the zero-based index of the
    // next one. With 250 items and limit 200, after 0 sends indexes 0 to 199 and answers next 200;
    // after 200 sends the other 50 and answers null. A limit below 1 becomes 1, so a page moves on
    // while items are left.
    auto after = common::integer_at(body, "after_ordinal").value_or(0);
    auto limit = std::clamp<std::int64_t>(common::integer_at(body, "limit").value_or(200), 1, 200);
    Json items = Json::array();
    auto total = static_cast<std::int64_t>(frozen->size());
    auto ordinal = std::max<std::int64_t>(after, 0);
    while (ordinal < total && static_cast<std::int64_t>(items.size()) < limit)
        items.push_back((*frozen)[static_cast<std::size_t>(ordinal++)]);
    Json data = Json::object();
    data["status"] = "applied";
    data["items"] = std::move(items);
    data["next_after_ordinal"] = ordinal < total ? Json(ordinal) : Json();
    send_json_answer(fd, 200, Json { { "data", std::move(data) } });
}

// Each call appends the body with its route, repeats included. These cursors do not affect
// seen_in, which looks at the exact marks.
void mark_read(int fd, fs::path const& data_dir, std::string_view path, Json const& body)
{
    ControlLock lock(kLockName);
    auto state = read_state(data_dir);
    Json cursor = body;
    cursor["route"] = std::string(path);
    state["cursors"].push_back(cursor);
    write_state(data_dir, state);
    Json data = body;
    data["status"] = "ok";
    send_json_answer(fd, 200, Json { { "data", std::move(data) } });
}

}

bool read_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path, std::string_view raw)
{
    bool cursor_route = path == "/api/v1/conversation/mark-read" || path == "/api/v1/owner-line/mark-read";
    bool exact_route = path == "/api/v1/conversation/read-exact" || path == "/api/v1/conversation/read-snapshot"
        || path == "/api/v1/conversation/read-snapshot/page";
    bool state_route = path == "/api/v1/conversation/read-state";
    if (!((cursor_route || exact_route) && method == "POST") && !(state_route && method == "GET"))
        return false;
    auto mode = mode_of(data_dir);
    auto parsed = common::parse_json(raw);
    // A body that is not a JSON object becomes an empty one, so handlers can look up members
    // without checking its type; read_exact still hashes the raw bytes.
    Json body = parsed && parsed->is_object() ? *parsed : Json::object();
    if (cursor_route) {
        if (mode != Mode::Cursor)
            refuse(fd, 409, 4090, "upgrade_required");
        else
            mark_read(fd, data_dir, path, body);
        return true;
    }
    if (mode == Mode::Cursor) {
        send_json_answer(fd, 404, Json { { "error", Json { { "code", "not_found" } } } });
        return true;
    }
    if (state_route) {
        // Saved even though nothing was marked: on first use the fence has just been made at
        // random, and unsaved it would differ on the next request, where read_exact would refuse
        // it as stale.
        ControlLock lock(kLockName);
        auto state = read_state(data_dir);
        write_state(data_dir, state);
        send_json_answer(fd, 200, read_state_answer(mode, state));
    } else if (path == "/api/v1/conversation/read-exact")
        read_exact(fd, data_dir, body, raw);
    else if (path == "/api/v1/conversation/read-snapshot")
        read_snapshot(fd, data_dir, body);
    else
        read_snapshot_page(fd, data_dir, body);
    return true;
}

void apply_read_blocks(fs::path const& data_dir, Json& messages)
{
    if (mode_of(data_dir) == Mode::Cursor)
        return;
    auto state = read_state(data_dir);
    for (auto& message : messages) {
        // Without an id, rows would share the key "message:" and one hashed version, so they get
        // no block.
        if (!message.is_object() || text(message, "message_id").empty())
            continue;
        bool seen = seen_in(state, message);
        // Built from the row's old block before replacing it, so a version or seen flag of its own
        // is kept.
        message["read_exact"] = Json { { "v", 1 }, { "activity_version", version_of(message) }, { "seen", seen } };
    }
}

}
