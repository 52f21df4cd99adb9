#pragma once
// The stand-in's collaboration owner routes (POST /api/v1/collaboration/...).
// Every stand-in of one test shares one world file, "collaboration.json" in
// the control folder, so two orviks on this computer see one collaboration:
//   { "contacts": { <orvik>: { <contact id>: <peer orvik id> } },
//     "groups": { <group id>: { "epoch": "<digits>",
//                  "members": [ {"orvik": <id>, "display_name": ...} |
//                               {"member_ref": <64 hex>, "display_name": ...} ] } },
//     "proposals": [ { "proposal_id", "orvik", "conversation", "title",
//                      "text", "members": [ {"member_ref", "display_name",
//                      "valid"} ] } ],
//     "old_daemon": true  -> every route answers 404 without an error code,
//     "status_version": <n> -> the version the status reports (default 2),
//     "chunk_bytes": <n> -> thread entries leave in chunks this long (16),
//     "page_items": <n> -> chunks per thread page (4),
//     "invite_delay_ms": <n> -> an invitation arrives at an orvik of this
//                               computer only that long after it was sent,
//     "refused_names": [ ... ] -> names the safety check refuses,
//     "catalog_script": [ <page>, ... ] -> the catalog route's answers, one
//                        per request in order (a page {"http_status": 404}
//                        answers as a daemon without the route) }
// The stand-in keeps its own state in the same file: "topics", "requests"
// (each orvik's request ids with the body first seen and its answer), the
// proposals' "state" and "task_id", and "catalog_requests" (every catalog
// request's orvik and body, in order).
//
// An orvik's participant and member ref is the SHA-256 of "orvik:" and its
// id; a contact that is no orvik here is "contact:" and the contact id.
// Origins and actions are checked: anything malformed is refused with
// collaboration_invalid_request. A group the world does not describe holds
// the asking orvik alone.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the path is a collaboration route and its answer was written.
bool collaboration_route(int fd, std::string const& orvik, std::string_view method, std::string_view path,
                         std::string_view body);

}
