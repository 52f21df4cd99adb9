#pragma once
// The stand-in's group files and attachments: files and skills shared into
// a room (each one fan-out with its card posted into the room's history in
// groups.json), their delivery status and stop, the files a member sees
// and the two-turn download, and the local resource of a card. All
// stand-ins of one test share the world file "group_files.json" in the
// control folder:
//   { "shares": { <fanout id>: <share> },
//     "files": { <orvik>: { <group id>: <group_files payload, answered with
//                the room's group_id> } },
//     "downloads": { <orvik>: { <fanout id>: <member state word> } },
//     "download": { "may_charge_bytes": <any>, "resupply_args_on_confirm":
//                   [...] } laid over every first turn of a download,
//     "resources": { <orvik>: { <fanout id>: <the route's "data"> } },
//     "skill_reads": <status reads before a skill share completes, default 1>,
//     "revision": <last file_activity_changed revision> }
// A share is { "orvik", "group_id", "kind" ("file"/"skill"), ... } and is
// answered by group_attachment_status as it stands without "orvik",
// "reads_left" and "then"; a share with "reads_left" takes the members of
// its "then" on the status read that spends the last one. A shared file
// starts "uploading" and is "available" on its next read; a skill starts
// "in_progress" and is "completed" for every recipient on its next read.
// A share without "share_expires_at" and with "state" "kept" is a file kept
// for later. A file share stopped ends "closed"; a skill share, or a file
// fan-out counted member by member (one with "recipients"), stopped answers
// "cancelled" with its counts.
// Every change a member would see of a file (a share, a stop, a download)
// appends a file_activity_changed event of the room to the events of every
// orvik that carries the room.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::standin {

using common::Json;

// The answer of a group file tool, or nothing when `tool` is none of them.
std::optional<Json> group_file_tool(std::filesystem::path const& data_dir, std::string const& orvik,
                                    std::string const& tool, Json const& arguments);

// A confirmed download: the member's copy starts arriving.
Json group_file_download_confirmed(std::filesystem::path const& data_dir, std::string const& orvik,
                                   Json const& arguments);

// The revision of the next file_activity_changed event. One counter serves
// group and contact files alike, so an orvik's events only ever go up.
std::uint64_t next_file_activity_revision();

// POST /api/v1/local-resource/attachment; false for any other request.
bool group_file_route(int fd, std::string const& orvik, std::string const& method, std::string const& path,
                      std::string const& body);

}
