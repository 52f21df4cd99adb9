#pragma once
// The stand-in's session records, kept per orvik in "session-records.json"
// of its data folder (a test may seed or edit it):
//   {categories {context,file,skills}, storage_bytes, sessions, connections,
//    activity_records {"<session_id>:<host_kind>": [...]}, readiness_sessions,
//    seat_recovery_read, activity_focus, transcripts {"<session>:<host>": text},
//    archives {"<session>:<host>": [...]}, release_status, released [ids]}
//
//   GET  /api/v1/session-context/status?orvik_id=<id>: {data {orvik_id,
//     categories, storage_bytes}}.
//   POST /api/v1/session-context/switch {orvik_id, kind, enabled}: a kind
//     other than context, file or skills is 400.
//   POST /api/v1/session-context/delete: the facet body {orvik_id, kind,
//     session_id, host_kind, since, until} (nulls for all) or one session's
//     {orvik_id, session_id, host_kind, keep_copies true}.
//   POST /api/v1/session-details/list {orvik_id, session_id, host_kind,
//     limit}: the fixture's rows, the named session's activity records.
//   POST /api/v1/session-release/exact {orvik_id, connection_ref, generation,
//     request_id}: under "quillmere.session_release.v1" with the echoes; a
//     live row with that connection_reference is released (its row goes),
//     unless release_status says another status; none is stale_target; a
//     request id already released answers already_released.
//   POST /api/v1/session-archive/create: the session's transcript, kept as a
//     new revision; one holding "api key" (any case) asks first with
//     confirmation_required, scan_hit "api key" and its source_sha256,
//     until the create carries that digest; the same words twice are
//     "unchanged". .../list, .../read {revision}, .../delete.
//   POST /api/v1/session-history/forget: the session's row, records and
//     kept copies go.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the route is one of these and its answer was written.
bool session_record_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik,
                          std::string_view method, std::string_view target, std::string const& body);

}
