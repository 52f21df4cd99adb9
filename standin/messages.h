#pragma once
// The stand-in's contact conversations, kept in "messages.json" of the
// serving orvik's data folder (the file message_search reads too):
//   { "messages": [ <message>, ... ],
//     "connection_events": [...], "skill_activities": [...],
//     "file_offer_activities": [...],
//     "page_size": how many of a contact's newest messages message_history
//                  answers (default 50),
//     "operations": { "<message id>": <quota view> } }
// Every row names its contact with "contact_id". Seeded rows are answered
// as they are written (a row with "text" but no "body" gets the text as its
// body), so a test can seed odd rows; messages that message_send stores
// carry every field the desktop reads.
//
// Tools:
//   message_history {contact_id}: that contact's rows, messages newest
//     first: {contact_id, messages, connection_events, skill_activities,
//     file_offer_activities}.
//   message_get {message_id}: the message itself, or the refusal
//     "not_found".
//   message_send {contact_id, text, idempotency_key?}: stores an outgoing
//     message under a fresh message_id and answers {status "queued",
//     message_id, contact_id, delivery_state, created_at}; a key already
//     used answers its first message again and stores nothing. Each later
//     read of a sent message moves its delivery state on, queued -> sent ->
//     delivered. Each stored message appends a "new_message" event to
//     "events.jsonl", which the event stream serves.
// Route: GET /api/v1/official-account/operation?message_id=<id> answers 200
// with the seeded view of that message, ?operation_id=<id> with the record
// of that file send (standin/file_send.h), else 404
// {"error":{"code":"not_found"}}.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::standin {

// The payload of one of the message tools, or nothing when `tool` is not one.
std::optional<common::Json> message_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                         common::Json const& arguments);

// The stored messages, in the store's order.
common::Json stored_messages(std::filesystem::path const& data_dir);

// Removes the stored messages with these ids; answers the ids it found.
std::vector<std::string> forget_messages(std::filesystem::path const& data_dir, std::vector<std::string> const& ids);

// True when `target` (path and query) is the operation route and its answer
// was written.
bool operation_quota_route(int fd, std::filesystem::path const& data_dir, std::string_view method,
                           std::string_view target);

}
