#pragma once
// The stand-in's owner line (the Direct line), kept in "owner-line.json" of
// the serving orvik's data folder so a test can seed it and read it back:
//   { "notes": [ {note_id, created_at, direction "order"|"report", body,
//                 kind, files (rows below), origin, client_operation_id, owner_state
//                 {contract_version, state, since}, delivered_at,
//                 replied_at, reply_to, confirmation {open, pending_id}} ],
//     "receipts": [ {id, created_at, ...} ],
//     "candidates": [ ...task projection candidate rows... ],
//     "chat": { "deliver_after_ms": n, "delivered_ago_s": n,
//               "reply_after_ms": n, "reply": "text",
//               "binding_id": the seat that takes the orders },
//     "tell_mode": "commit_then_hang_up",
//     "cancel_contract_version": n (default 2) }
// The stand-in adds "epoch", "sequence" (the observed generation, raised by
// every change) and "written_ms" on each order it files.
//
// POST /api/v1/owner-line/tell files an order (queued, contract 2) and
//   answers {note, write "created"}; the same client_operation_id again
//   answers the first note with write "existing", or 409
//   client_operation_conflict when kind, body or files differ. In the mode
//   "commit_then_hang_up" the order is filed and the connection closed
//   without an answer.
// /since {last_check_at, limit}: notes and receipts created strictly after
//   last_check_at, each list ascending and at most `limit` (200) long, with
//   max_created_at of the whole line; the notes again as "entries", the
//   name the activation attestation reads. Receipts are seeded rows (a
//   phone's decision: kind "phone_clearance_receipt").
// /pending {limit}: {"data": {count, tasks}}: the open orders.
// /cancel {note_id}: {"data": {contract_version, status, message}} with
//   status withdrawn (queued or sent), cancel_sent (delivered, waiting for
//   the owner; an owner_cancel row follows) or already_closed.
// /confirm {pending_id, choice}: closes that card.
// /operation-status {client_operation_id}: {"data": {client_operation_id,
//   found, state "committed"|"absent", note}}.
// /task-projection {orvik_id, task_ids}: version 2 with the generation.
// A tell copies each files[].path into "task-files/{ref}/" and its note's
// "files" lists one row per file: ref_id, task_id, role, file_name,
// size_bytes, status, message, actions, added_by, task_label, location and
// digest. The chat's "reply_files" (paths) are attached to its report the
// same way (the order and its report then carry the same list). A seeded
// row may say "blocked"; a row whose stored file is gone reads file_missing.
// /task-files {task_id} or {ref_id}: {"files": rows}.
// /task-file/resolve {ref_id, task_id, action}: {"data": {status "resolved",
//   path, file_name}} only for an available file and a listed action, else
//   {"data": {status "unavailable", reason, message}}.
// Every change appends an "owner_note" event to events.jsonl. The scripted
// chat acts when the line is next touched: an order older than
// deliver_after_ms becomes delivered (since now - delivered_ago_s), and one
// older than reply_after_ms gets a report (kind "reply", carrying the
// order's binding_id) and becomes replied.

#include "common/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the route is one of these and its answer was written (or the
// connection deliberately left unanswered).
bool owner_line_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik, std::string_view method,
                      std::string_view path, std::string_view body);

// Files a note the daemon itself wrote (a Focus delivery) on the line, under
// the line's lock: it gets a note id and the time when it has none, and the
// page is told as for any change.
void file_owner_line_note(std::filesystem::path const& data_dir, common::Json note);

}
