#pragma once
// The stand-in's file sends from a conversation: the estimate of one file
// and the send operations kept under the page's operation id, in
// "file-sends.json" of the serving orvik's data folder:
//   { "operations": { "<operation id>": <operation> },
//     "references": { "<resource ref>": "<path of the file>" },
//     "group_recipients": { "<group id>": <how many other members> },
//     "central_balance": null | {remaining_points, as_of_unix_secs, resets_at_unix_secs},
//     "complete_on_status": false }
// An operation holds the answer's keys (operation_id, status, transfer_id,
// fanout_id, requires_explicit_retry, reason_code, retry_after_ms, message)
// and the stand-in's own: target_kind, contact_id or group_id, file_name,
// file_size and, once it is sent, "quota" (the send's allowance record). A
// test may seed or rewrite any of it between calls.
//
// Routes (POST, JSON bodies; answers {"data": ...}):
//   /api/v1/local-resource/file-quote {file_path | resource_ref,
//     contact_id | group_id}: the estimate: name, size, recipients (1 for a
//     contact), the 100 MB direct limit, the 20 MiB forwarding limit, the
//     fixed "undetermined" route and "unknown" turn estimate and
//     affordability. A path that is not a readable regular file, or a
//     reference not in "references", is refused 409 "file_not_local"; a
//     request without one file and one target 400 "invalid_request".
//   /api/v1/local-resource/file-defer {... , operation_id}: keeps the send
//     as "owner_deferred"; a repeated id answers the operation already kept.
//   /api/v1/local-resource/file-defer/status {operation_id, target_kind}:
//     the operation, or status "not_found". With "complete_on_status" set,
//     a read of a "streaming" send finishes it first.
//   /api/v1/local-resource/file-defer/resume: a kept send, or one waiting
//     for an explicit retry, moves to "streaming" under a new transfer id
//     (contact: an outgoing row of that contact in "transfers.json") or
//     fan-out id (group), with its allowance record.
//   /api/v1/local-resource/file-defer/cancel: a kept send, or one in
//     "resource_wait", becomes "cancelled"; any other is answered as it is.
// A finished send is "completed" with a completed direct allowance record
// and its transfer row "completed".

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

// True when `path` is one of the routes above and its answer was written.
bool file_send_route(int fd, std::filesystem::path const& data_dir, std::string_view method, std::string_view path,
                     std::string const& body);

// The allowance record kept for the send `operation_id`, if it has one.
std::optional<common::Json> file_send_quota(std::filesystem::path const& data_dir, std::string const& operation_id);

}
