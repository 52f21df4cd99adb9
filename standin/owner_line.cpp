/*
 * Answers the owner-line POST routes from one JSON document per data folder, which is loaded,
 * changed in memory and written back whole. A request takes the shared lock, reads the line, lets
 * the scripted chat catch up with the clock, and only then reaches its handler, so a handler sees
 * orders already delivered or replied to where their time has come. Handlers that alter the line
 * first raise its generation and append an event through `changed`, then store it with
 * `write_line`; the others only read. Attached files are copied into a store beside the document
 * and are described by rows inside the notes.
 */
#include "standin/owner_line.h"
#include "standin/store.h"
#include "standin/control.h"
#include "standin/pairing.h"
#include "common/files.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// Both entry points, the route and `file_owner_line_note`, hold this lock from read to write, so
// neither can overwrite the other's change with an older copy of the line.
constexpr char kLockName[] = "owner-line.lock";
constexpr char kOwnerLinePrefix[] = "/api/v1/owner-line/";

fs::path line_path(fs::path const& data_dir) { return data_dir / "owner-line.json"; }

// Brings whatever is on disk into the shape the handlers rely on: an object whose "notes" and
// "receipts" are arrays and whose "epoch" and "sequence" are set. A file that is absent,
// unparsable or not an object counts as an empty line.
Json read_line(fs::path const& data_dir)
{
    Json line = Json::object();
    if (auto text = common::read_file(line_path(data_dir)))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            line = std::move(*parsed);
    // Indexing a missing key yields null, which is not an array, so absent and wrongly typed lists
    // are both replaced here; later loops and `push_back` calls need no check of their own.
    for (auto key : { "notes", "receipts" })
        if (!line[key].is_array())
            line[key] = Json::array();
    // The generation is made once and kept, so reads agree on it.
    if (!line["epoch"].is_string() || !line["sequence"].is_number_unsigned()) {
        line["epoch"] = "standin-" + common::random_hex(4);
        // The unsigned literal matters: the test above asks for an unsigned number, and `changed`
        // and `task_projection` read the value back as one.
        line["sequence"] = 1u;
        (void)common::write_file_atomically(line_path(data_dir), common::dump_json_pretty(line));
    }
    return line;
}

void write_line(fs::path const& data_dir, Json const& line)
{
    (void)common::write_file_atomically(line_path(data_dir), common::dump_json_pretty(line));
}

// A change: the generation moves and the page is told.
void changed(fs::path const& data_dir, Json& line, std::string const& note_id)
{
    // Only the copy in memory moves here. The caller has to follow with `write_line`, or the next
    // request reads the old generation again.
    line["sequence"] = line["sequence"].get<std::uint64_t>() + 1;
    append_data_event(data_dir, "owner_note", note_id, Json { { "note_id", note_id } });
}

void refuse(int fd, int status, std::string const& code, std::string const& message)
{
    // The code goes out twice, as "code" and as "reason", so a reader of either key finds it.
    send_json_answer(fd, status, Json { { "error", Json { { "code", code }, { "reason", code }, { "message", message } } } });
}

Json owner_state(std::string const& state, std::int64_t since)
{
    return Json { { "contract_version", 2 }, { "state", state }, { "since", since } };
}

// Answers an empty string for a note without a state object, such as a report or a cancel row;
// that matches none of the state names compared below, so such a note is never queued, delivered
// or open.
std::string state_of(Json const& note)
{
    return note.contains("owner_state") && note["owner_state"].is_object() ? text(note["owner_state"], "state") : "";
}

// An order stays open after a cancel was sent, until it is replied to. The origin test keeps out
// the "owner_cancel" rows that `cancel` appends, which also have the direction "order".
bool open_order(Json const& note)
{
    auto state = state_of(note);
    return text(note, "direction") == "order" && text(note, "origin") == "owner"
        && (state == "queued" || state == "sent" || state == "delivered" || state == "waiting_owner"
            || state == "cancel_sent");
}

// The pointer leads into the line's own array, so the note can be changed in place. Appending to
// "notes" may move the elements and leave it dangling; finish with it before any `push_back`.
Json* find_note(Json& line, std::string const& id)
{
    for (auto& note : line["notes"])
        if (text(note, "note_id") == id)
            return &note;
    return nullptr;
}

// What the line keeps for itself and never answers: when an order was
// written and the files its tell named.
Json public_note(Json note)
{
    // The note came by value, so erasing touches just the answer's copy; `run_chat` still finds
    // "written_ms" and a repeated tell still finds "tell_files" in the stored one.
    note.erase("written_ms");
    note.erase("tell_files");
    return note;
}

constexpr std::array<char const*, 3> kTaskFileActions = { "open", "reveal", "save_a_copy" };

// Copies one file into the line's store and answers its row: the nine
// fields the desktop passes on, the task's label, and the location and
// digest it must never pass on. A path that cannot be copied is still
// listed, as a file the line no longer holds.
Json store_task_file(fs::path const& data_dir, std::string const& source, std::string const& task_id,
                     std::string const& task_label, bool report)
{
    // Each file gets a folder of its own under a fresh reference, so two attachments both called
    // "notes.txt" do not overwrite one another.
    auto ref = "tf-" + common::random_hex(12);
    // Only the last path component is kept: "/tmp/a/plan.pdf" is stored as "plan.pdf". A path
    // ending in a slash has no such component and takes the fallback name.
    auto name = fs::path(source).filename().string();
    if (name.empty())
        name = "file";
    auto folder = data_dir / "task-files" / ref;
    std::error_code error;
    fs::create_directories(folder, error);
    // The error-code overloads report failure instead of throwing, so a missing source leads to a
    // "file_missing" row with no size and no actions, and the order is still filed.
    bool copied = !error && fs::copy_file(source, folder / name, error) && !error;
    auto digest = copied ? common::sha256_file_hex(folder / name) : std::expected<std::string, std::string>();
    Json row = Json::object();
    row["ref_id"] = ref;
    row["task_id"] = task_id;
    row["role"] = report ? "report_attachment" : "order_attachment";
    row["file_name"] = name;
    row["size_bytes"] = copied ? Json(fs::file_size(folder / name, error)) : Json(nullptr);
    row["status"] = copied ? "available" : "file_missing";
    row["message"] = nullptr;
    row["actions"] = copied ? Json(kTaskFileActions) : Json::array();
    row["added_by"] = report ? "agent" : "owner";
    row["task_label"] = task_label;
    // Set even when nothing was copied; `task_file_rows` tests this path again on later reads and
    // `resolve_task_file` hands it out.
    row["location"] = (folder / name).string();
    row["digest"] = digest ? Json(*digest) : Json(nullptr);
    return row;
}

// Serves as the task's label. Without a newline `find` gives npos, which `substr` takes as the
// whole body.
std::string first_line(std::string const& body) { return body.substr(0, body.find('\n')); }

// Numbers the note by its place in the line: with four notes kept, prefix "n" gives "n5-" and a
// random tail. Call it before the new note is appended.
std::string next_id(Json const& line, char const* prefix)
{
    return prefix + std::to_string(line["notes"].size() + 1) + "-" + common::random_hex(3);
}

// The scripted chat takes and answers orders once their time has come.
void run_chat(fs::path const& data_dir, Json& line)
{
    if (!line["chat"].is_object())
        return;
    auto const& chat = line["chat"];
    // Both delays are optional and are counted from the order's "written_ms". Without
    // "deliver_after_ms" a queued order stays queued, and without "reply_after_ms" no report is
    // made.
    auto deliver_after = common::integer_at(chat, "deliver_after_ms");
    auto reply_after = common::integer_at(chat, "reply_after_ms");
    auto ago = common::integer_at(chat, "delivered_ago_s").value_or(0);
    auto now = now_ms();
    // Reports are gathered here and appended after the loop, because growing "notes" while
    // iterating over it would invalidate the loop's iterators.
    Json reports = Json::array();
    std::vector<std::string> touched;
    for (auto& note : line["notes"]) {
        // Seeded orders without "written_ms" have no moment to count from, so the chat leaves them
        // as they are.
        if (!open_order(note) || !note.contains("written_ms"))
            continue;
        auto written = note["written_ms"].get<std::int64_t>();
        auto state = state_of(note);
        if (deliver_after && state == "queued" && now >= written + *deliver_after) {
            // "delivered_ago_s" backdates the delivery: at second 1000 with a value of 60, both
            // the note and its state say 940.
            note["delivered_at"] = now_seconds() - ago;
            if (auto binding = common::string_at(chat, "binding_id"))
                note["binding_id"] = *binding;
            note["owner_state"] = owner_state("delivered", now_seconds() - ago);
            touched.push_back(text(note, "note_id"));
        }
        // The state is read afresh instead of from `state`, so one pass can take an order all the
        // way. With delays of 100 and 200 ms and a first touch after 250 ms, it is delivered above
        // and replied to here, and its id is recorded twice.
        if (reply_after && (state_of(note) == "delivered") && now >= written + *reply_after) {
            note["replied_at"] = now_seconds();
            note["owner_state"] = owner_state("replied", now_seconds());
            // The report's attachments join the order's list; an order and
            // its report carry the same list.
            if (chat.contains("reply_files") && chat["reply_files"].is_array())
                for (auto const& source : chat["reply_files"])
                    if (source.is_string())
                        note["files"].push_back(store_task_file(data_dir, source.get<std::string>(),
                                                                text(note, "note_id"),
                                                                first_line(text(note, "body")), true));
            // Built after the reply files have joined the order, so that the copied "files" list
            // includes them. "reply_to" ties the report to its order, and "r-" before the order's
            // id forms its own.
            Json report { { "note_id", "r-" + text(note, "note_id") },
                          { "created_at", now_seconds() },
                          { "direction", "report" },
                          { "kind", "reply" },
                          { "reply_to", text(note, "note_id") },
                          { "body", common::string_at(chat, "reply").value_or("Done.") },
                          { "files", note["files"] } };
            if (note.contains("binding_id"))
                report["binding_id"] = note["binding_id"];
            reports.push_back(std::move(report));
            touched.push_back(text(note, "note_id"));
        }
    }
    for (auto& report : reports)
        line["notes"].push_back(std::move(report));
    // One step of the generation and one event per recorded id, so an order delivered and answered
    // in the same pass moves it by two. The report gets no event of its own; the order's id
    // announces it.
    for (auto const& id : touched)
        changed(data_dir, line, id);
}

// A missing or wrongly typed list reads as an empty one, so a tell without "files" compares equal
// to an earlier one that stored an empty "tell_files".
Json files_of(Json const& body) { return body.contains("files") && body["files"].is_array() ? body["files"] : Json::array(); }

void tell(int fd, fs::path const& data_dir, Json& line, Json const& body)
{
    auto operation = text(body, "client_operation_id");
    // A sender may repeat a tell whose answer it never received. A known identity files nothing,
    // copies no files and leaves the generation alone; a tell with no identity always makes a new
    // order.
    if (!operation.empty())
        for (auto const& note : line["notes"])
            if (text(note, "client_operation_id") == operation) {
                // The files are compared as they were requested, not as they were stored, since
                // the stored rows carry random references that no repeat could match.
                if (text(note, "kind") != text(body, "kind") || text(note, "body") != text(body, "body")
                    || member(note, "tell_files") != files_of(body))
                    return refuse(fd, 409, "client_operation_conflict",
                                  "This send identity already names a different task.");
                return send_json_answer(fd, 200, Json { { "note", public_note(note) }, { "write", "existing" } });
            }
    Json note = Json::object();
    // The id has to exist before the files are copied, because each file row carries it as its
    // "task_id".
    note["note_id"] = next_id(line, "n");
    note["created_at"] = now_seconds();
    note["direction"] = "order";
    note["origin"] = "owner";
    note["kind"] = text(body, "kind");
    note["body"] = text(body, "body");
    note["tell_files"] = files_of(body);
    note["files"] = Json::array();
    for (auto const& file : note["tell_files"]) {
        // An entry that is not an object or has no path yields no row, though it remains in
        // "tell_files" and so counts when a repeat is compared.
        auto path = file.is_object() ? text(file, "path") : std::string();
        if (!path.empty())
            note["files"].push_back(store_task_file(data_dir, path, note["note_id"].get<std::string>(),
                                                    first_line(text(body, "body")), false));
    }
    if (!operation.empty())
        note["client_operation_id"] = operation;
    note["owner_state"] = owner_state("queued", now_seconds());
    note["delivered_at"] = nullptr;
    note["replied_at"] = nullptr;
    // Milliseconds for the chat's delays, while the other times on the note are whole seconds.
    note["written_ms"] = now_ms();
    line["notes"].push_back(note);
    changed(data_dir, line, note["note_id"].get<std::string>());
    write_line(data_dir, line);
    // Tested only once the order is on disk, so a sender left without an answer can learn of it
    // from `operation_status` or by repeating the tell with the same identity.
    if (text(line, "tell_mode") == "commit_then_hang_up")
        return; // filed, and the caller never hears of it
    send_json_answer(fd, 200, Json { { "note", public_note(note) }, { "write", "created" } });
}

// Picks rows strictly newer than `after`, sorts them oldest first and cuts at `limit`, so the
// oldest of them survive the cut. With times 10, 20, 30 and 40, `after` 10 and `limit` 2, it
// answers 20 and 30.
Json public_rows(Json const& rows, std::int64_t after, std::size_t limit)
{
    Json out = Json::array();
    std::vector<Json> sorted;
    for (auto const& row : rows)
        if (common::integer_at(row, "created_at").value_or(0) > after)
            sorted.push_back(row);
    // Times are whole seconds, so ties are common; the stable sort keeps tied rows in the order in
    // which they were filed.
    std::stable_sort(sorted.begin(), sorted.end(), [](Json const& a, Json const& b) {
        return common::integer_at(a, "created_at").value_or(0) < common::integer_at(b, "created_at").value_or(0);
    });
    for (auto& row : sorted) {
        if (out.size() >= limit)
            break;
        out.push_back(public_note(std::move(row)));
    }
    return out;
}

void since(int fd, Json const& line, Json const& body)
{
    auto after = common::integer_at(body, "last_check_at").value_or(0);
    // Defaults to 50 and is held between 1 and 200: a request for 0 gets 1, a request for 500 gets
    // 200. Clamping before the cast keeps a negative number from becoming a huge unsigned one.
    auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(common::integer_at(body, "limit").value_or(50), 1, 200));
    // Taken over all notes and receipts, whatever `after` and `limit` leave out, so it can be
    // later than the last row answered.
    std::int64_t newest = 0;
    for (auto key : { "notes", "receipts" })
        for (auto const& row : line[key])
            newest = std::max(newest, common::integer_at(row, "created_at").value_or(0));
    auto notes = public_rows(line["notes"], after, limit);
    send_json_answer(fd, 200, Json { { "notes", notes },
                           { "entries", notes },
                           { "phone_receipts", public_rows(line["receipts"], after, limit) },
                           { "max_created_at", newest } });
}

void pending(int fd, Json const& line, Json const& body)
{
    auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(common::integer_at(body, "limit").value_or(50), 1, 200));
    Json open = Json::array();
    for (auto const& note : line["notes"])
        if (open_order(note))
            open.push_back(note);
    // Counted before the limit applies: with 60 open orders and the default limit, "count" is 60
    // while "tasks" holds 50.
    auto count = open.size();
    // A row without "created_at" counts as 0, so a bound of -1 keeps it in, where 0 would drop it.
    auto tasks = public_rows(open, -1, limit);
    send_json_answer(fd, 200, Json { { "data", Json { { "count", count }, { "tasks", tasks } } } });
}

void cancel(int fd, fs::path const& data_dir, Json& line, Json const& body)
{
    auto id = text(body, "note_id");
    auto* note = find_note(line, id);
    if (!note || text(*note, "direction") != "order")
        return refuse(fd, 404, "note_not_found", "There is no task with that id on this line.");
    auto state = state_of(*note);
    // Stands for every state not named below, among them "replied", "withdrawn" and "cancel_sent";
    // a second cancel of a delivered order therefore changes nothing and appends no second row.
    std::string status = "already_closed";
    if (state == "queued" || state == "sent") {
        status = "withdrawn";
        (*note)["owner_state"] = owner_state("withdrawn", now_seconds());
        (*note)["replied_at"] = now_seconds();
    } else if (state == "delivered" || state == "waiting_owner") {
        status = "cancel_sent";
        (*note)["owner_state"] = owner_state("cancel_sent", now_seconds());
        // `note` must not be used after this append, which may move the array's elements. The new
        // row has neither "owner_state" nor "written_ms", so it never counts as open and the chat
        // never answers it.
        line["notes"].push_back(Json { { "note_id", next_id(line, "c") },
                                       { "created_at", now_seconds() },
                                       { "direction", "order" },
                                       { "origin", "owner_cancel" },
                                       { "reply_to", id },
                                       { "body", "Please stop this task." } });
    }
    if (status != "already_closed") {
        changed(data_dir, line, id);
        write_line(data_dir, line);
    }
    auto version = common::integer_at(line, "cancel_contract_version").value_or(2);
    send_json_answer(fd, 200, Json { { "data", Json { { "contract_version", version }, { "status", status },
                                            { "message", "The stand-in answered " + status + "." } } } });
}

// A seeded card is settled by the owner's answer: closed, with the decision
// the daemon kept. A card already closed, or past its deadline, is refused.
void confirm(int fd, fs::path const& data_dir, Json& line, Json const& body)
{
    // The choice is checked before any card is looked up, so an unknown word is refused with 400
    // even when no card has that id.
    auto pending_id = text(body, "pending_id");
    auto choice = text(body, "choice");
    if (choice != "once" && choice != "always" && choice != "cancel")
        return refuse(fd, 400, "invalid_choice", "That answer does not fit this card.");
    for (auto& note : line["notes"])
        if (note["confirmation"].is_object() && text(note["confirmation"], "pending_id") == pending_id) {
            auto& card = note["confirmation"];
            // A missing deadline reads as 0 and means none. Otherwise the card closes at the
            // deadline itself: with "expires_at" 500, an answer at second 499 is taken and one at
            // 500 is refused.
            auto deadline = common::integer_at(card, "expires_at").value_or(0);
            if (card["open"] != true || (deadline > 0 && now_seconds() >= deadline))
                return refuse(fd, 409, "pending_closed", "That card is no longer waiting.");
            bool cancelled = choice == "cancel";
            card["open"] = false;
            card["choice"] = choice;
            // "once" and "always" both end as "confirmed"; "choice" keeps which of the two it was.
            card["outcome"] = cancelled ? "cancelled" : "confirmed";
            changed(data_dir, line, text(note, "note_id"));
            write_line(data_dir, line);
            auto message = cancelled ? "Nothing was done." : "The stand-in went ahead.";
            return send_json_answer(fd, 200, Json { { "data", Json { { "result", Json { { "status", card["outcome"] },
                                                                               { "choice", choice },
                                                                               { "message", message } } } } } });
        }
    refuse(fd, 404, "pending_not_found", "That card is no longer waiting.");
}

void operation_status(int fd, Json const& line, Json const& body)
{
    auto operation = text(body, "client_operation_id");
    // The answer starts as "absent" and is filled in only on a match. An empty identity is never
    // looked up, since it would equal the empty text of notes that carry none.
    Json data = Json { { "client_operation_id", operation }, { "found", false }, { "state", "absent" }, { "note", nullptr } };
    if (!operation.empty())
        for (auto const& note : line["notes"])
            if (text(note, "client_operation_id") == operation) {
                data["found"] = true;
                data["state"] = "committed";
                data["note"] = public_note(note);
            }
    send_json_answer(fd, 200, Json { { "data", data } });
}

void task_projection(int fd, std::string const& orvik, Json const& line, Json const& body)
{
    // The sequence goes out as a decimal string, 7 as "7", though the line stores a number. This
    // one value stamps every task and candidate, so the whole answer speaks of a single
    // generation.
    Json generation = Json { { "epoch", line["epoch"] }, { "sequence", std::to_string(line["sequence"].get<std::uint64_t>()) } };
    Json tasks = Json::array();
    if (member(body, "task_ids").is_array())
        for (auto const& id : member(body, "task_ids")) {
            auto name = id.is_string() ? id.get<std::string>() : std::string();
            // An id with no note still gets its row, with null for "owner_state" and
            // "still_needs_delivery", so the answer has one row per requested id, in the same
            // order.
            Json const* note = nullptr;
            for (auto const& row : line["notes"])
                if (text(row, "note_id") == name)
                    note = &row;
            Json state = note && member(*note, "owner_state").is_object() ? member(*note, "owner_state") : Json(nullptr);
            tasks.push_back(Json { { "task_id", name },
                                   { "owner_state", state },
                                   { "target", Json { { "kind", "orvik" }, { "connection_reference", nullptr }, { "host_id", nullptr } } },
                                   { "delivery", Json { { "still_needs_delivery", note ? Json(state_of(*note) == "queued") : Json(nullptr) },
                                                        { "signal", nullptr },
                                                        { "observed_generation", generation },
                                                        { "resume", nullptr } } },
                                   { "launch", nullptr } });
        }
    Json candidates = Json::array();
    // Each candidate is copied before it is stamped, so the seeded rows stay as they were.
    if (member(line, "candidates").is_array())
        for (auto candidate : member(line, "candidates")) {
            candidate["observed_generation"] = generation;
            candidates.push_back(std::move(candidate));
        }
    send_json_answer(fd, 200, Json { { "version", 2 }, { "orvik_id", orvik }, { "observed_generation", generation },
                           { "tasks", tasks }, { "candidates", candidates } });
}

// Every file row of the line, once per reference and task (an order and its
// report carry the same list), with its state as the store has it now: a
// row seeded "blocked" stays blocked, a file gone from the store is missing.
std::vector<Json> task_file_rows(Json const& line)
{
    std::vector<Json> rows;
    for (auto const& note : line["notes"]) {
        if (!member(note, "files").is_array())
            continue;
        for (auto row : member(note, "files")) {
            if (!row.is_object())
                continue;
            // The first row for a pair is the one kept. A report's own attachments carry the
            // order's id as "task_id", so asking for the order finds them too.
            bool seen = std::any_of(rows.begin(), rows.end(), [&](Json const& kept) {
                return text(kept, "ref_id") == text(row, "ref_id") && text(kept, "task_id") == text(row, "task_id");
            });
            if (seen)
                continue;
            std::error_code error;
            auto location = text(row, "location");
            // Just "available" rows are tested against the disk. The verdict lands on the copy and
            // is not stored, so it is worked out anew for each request.
            if (text(row, "status") == "available" && (location.empty() || !fs::is_regular_file(location, error))) {
                row["status"] = "file_missing";
                row["actions"] = Json::array();
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void task_files(int fd, Json const& line, Json const& body)
{
    auto task = text(body, "task_id");
    auto ref = text(body, "ref_id");
    // Exactly one of the two must be given: the comparison is true when both are empty and when
    // both are set. The size test also refuses any further key in the body.
    if (task.empty() == ref.empty() || body.size() != 1)
        return refuse(fd, 400, "invalid_request", "Ask for one task or one file.");
    Json files = Json::array();
    for (auto& row : task_file_rows(line))
        if (task.empty() ? text(row, "ref_id") == ref : text(row, "task_id") == task)
            files.push_back(std::move(row));
    send_json_answer(fd, 200, Json { { "files", files } });
}

// The location is granted only for an available file and an action its row
// lists; everything else is the file's unavailable verdict.
void resolve_task_file(int fd, Json const& line, Json const& body)
{
    // Being unavailable is an ordinary answer with status 200, not an error, so callers must look
    // at "status".
    auto unavailable = [&](std::string const& reason, std::string const& message) {
        send_json_answer(fd, 200, Json { { "data", Json { { "status", "unavailable" }, { "reason", reason }, { "message", message } } } });
    };
    for (auto const& row : task_file_rows(line)) {
        // Both the reference and the task must match, so a reference paired with another task's id
        // ends in "not_found".
        if (text(row, "ref_id") != text(body, "ref_id") || text(row, "task_id") != text(body, "task_id"))
            continue;
        auto status = text(row, "status");
        if (status != "available")
            return unavailable(status, status == "blocked" ? "This file is held back on this computer."
                                                           : "That file is no longer kept for this task.");
        auto action = text(body, "action");
        // The row's own list decides, so a seeded row can allow fewer actions than
        // `kTaskFileActions` names.
        auto const& actions = member(row, "actions");
        if (!actions.is_array() || std::find(actions.begin(), actions.end(), Json(action)) == actions.end())
            return unavailable("action_not_allowed", "That can't be done with this file.");
        return send_json_answer(fd, 200, Json { { "data", Json { { "status", "resolved" }, { "path", text(row, "location") },
                                                       { "file_name", text(row, "file_name") } } } });
    }
    unavailable("not_found", "That file isn't attached to this task.");
}

}

bool owner_line_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                      std::string_view path, std::string_view raw)
{
    if (method != "POST" || !path.starts_with(kOwnerLinePrefix))
        return false;
    auto route = path.substr(std::string_view(kOwnerLinePrefix).size());
    // Checked before the lock and the file are touched; an unknown name returns false with nothing
    // written to the connection. A name added here needs its own branch below, because the final
    // `else` takes whatever is left as a task projection.
    if (route != "tell" && route != "since" && route != "pending" && route != "cancel" && route != "confirm"
        && route != "operation-status" && route != "task-projection" && route != "task-files"
        && route != "task-file/resolve")
        return false;
    auto parsed = common::parse_json(raw);
    // A body that does not parse, or is not an object, becomes an empty object, and each handler
    // then treats its fields as missing.
    Json body = parsed && parsed->is_object() ? *parsed : Json::object();
    ControlLock lock(kLockName);
    auto line = read_line(data_dir);
    // Copied before the chat runs, so the comparison below shows whether it changed something; a
    // plain read with nothing due does not rewrite the file.
    auto sequence = line["sequence"];
    run_chat(data_dir, line);
    if (line["sequence"] != sequence)
        write_line(data_dir, line);
    if (route == "tell")
        tell(fd, data_dir, line, body);
    else if (route == "since")
        since(fd, line, body);
    else if (route == "pending")
        pending(fd, line, body);
    else if (route == "cancel")
        cancel(fd, data_dir, line, body);
    else if (route == "confirm")
        confirm(fd, data_dir, line, body);
    else if (route == "operation-status")
        operation_status(fd, line, body);
    else if (route == "task-files")
        task_files(fd, line, body);
    else if (route == "task-file/resolve")
        resolve_task_file(fd, line, body);
    else
        task_projection(fd, orvik, line, body);
    return true;
}


// Does not run the chat, which acts at the next route call. A note filed without "written_ms" is
// not picked up by it even then.
void file_owner_line_note(std::filesystem::path const& data_dir, Json note)
{
    ControlLock lock(kLockName);
    auto line = read_line(data_dir);
    if (!note.contains("note_id"))
        note["note_id"] = "n" + common::random_hex(6);
    if (!note.contains("created_at"))
        note["created_at"] = now_seconds();
    // Read before the note is moved into the line, since the moved-from value no longer holds its
    // id.
    auto id = text(note, "note_id");
    line["notes"].push_back(std::move(note));
    changed(data_dir, line, id);
    write_line(data_dir, line);
}

}
