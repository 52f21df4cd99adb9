#pragma once
// The stand-in's file sends and local file shares.
//   tool transfer_send {contact_id, file_path}: a file that is on this
//       computer becomes an outgoing record of that contact in
//       "transfers.json" (status "sending") and is answered "initiated" with
//       its transfer id, name and size; a missing file answers "failed" with
//       a sentence.
//   POST /api/v1/local-resource/share {resource_ref, contact_id | group_id,
//       operation_id}: a contact share is kept in the data folder's
//       "local-shares.json" under its operation id (one is made when none is
//       given) and adds an outgoing "queued" record to the contact's files;
//       a repeat of an operation id answers the share already kept, nothing
//       new. A group share answers "offered". The file's name and size come
//       from the seed "local-resources.json" ({<resource_ref>: {file_name,
//       file_size}}) when it names the reference.
//   POST /api/v1/local-resource/share/status {operation_id, contact_id,
//       transfer_id?}: the kept share with its record's current status, or
//       "not_found".
// Each file that lands in a conversation or room appends a
// file_activity_changed event {event_kind, contact_id | group_id, revision,
// orvik_id, occurred_at} to the data folder's events.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

// The payload of transfer_send, or nothing for any other tool.
std::optional<common::Json> sharing_tool(std::filesystem::path const& data_dir, std::string const& orvik,
                                         std::string const& tool, common::Json const& arguments);

// True when the request was one of the share routes and was answered.
bool sharing_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik, std::string_view method,
                   std::string_view path, std::string const& body);

}
