#pragma once
// The stand-in's read marks. A data folder may hold "reads.json":
//   { "mode": "cursor" | "exact" | "exact_no_capability" }
// (no file: "cursor"). The stand-in keeps its read store in
// "standin-reads.json" of the same folder.
//
// cursor: GET /api/v1/conversation/read-state answers 404 and so do the
//   exact-read and snapshot routes; POST /api/v1/conversation/mark-read and
//   /api/v1/owner-line/mark-read store the cursor and answer
//   {"data":{"status":"ok", ...the body}}.
// exact, exact_no_capability: the cursor routes refuse with 409
//   {"error":{"code":4090,"reason":"upgrade_required"}}; read-state answers
//   the fence (hex-32 store_incarnation and request_epoch, decimal
//   read_revision) with capability "owner.read.exact.v1" (null in the
//   second mode). read-exact checks the fence (409 stale_store /
//   stale_epoch), records the items and answers "applied" with a receipt and
//   the request_digest (sha-256 of the body); the same operation_id again
//   answers "replayed" with the first answer, a changed request under a known
//   id 409 operation_conflict. read-snapshot freezes a contact's unread
//   incoming messages; read-snapshot/page hands them out by ordinal.
// In the exact modes message_history rows carry read_exact blocks
// (activity_version from the message id unless the row has its own, seen
// once a read recorded that version).

#include "common/json.h"

#include <filesystem>
#include <string_view>

namespace quillmere::standin {

// True when the route is a read route and its answer was written.
bool read_route(int fd, std::filesystem::path const& data_dir, std::string_view method, std::string_view path,
                std::string_view body);

// In the exact modes gives each history message its read_exact block.
void apply_read_blocks(std::filesystem::path const& data_dir, common::Json& messages);

}
