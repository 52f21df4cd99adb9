#pragma once
// The stand-in's Focus plans (POST /api/v1/focus/...), kept in "focus-plans.json"
// of the serving orvik's data folder so a test can seed it and read it back:
//   { "plans": [ { focus_ref "FOC-" + 16 upper hex, generation, state,
//                  pause_reason, archived_at (ms or null), runs_consumed,
//                  latest_delivery {status, delivery_ref},
//                  revisions: [ {seq, revision_id "frv_" + 32 hex, status
//                  "draft"|"active"|"superseded", source, created_at,
//                  content} ] } ],
//     "cards": { <card_ref>: {focus_ref, revision_id, generation,
//                revocation_generation, arrangement_digest, status,
//                review_period_days} },
//     "authorizations": { <id>: {card_ref, revision_id, arrangement_digest} },
//     "revocation_generation": n,
//     "old_daemon": true -> every route answers 404 without an error code,
//     "lost_answer": true -> a write is committed, then the connection is
//                            closed without an answer }
// Only writes rewrite the file; what was asked is in the stand-in's log.
//
// Every answer is wrapped in "data". The list and the details carry
// contract_version 1, capability "focus_multi_v1", backup_includes_focus
// false and the limits; a plan's projection is contract 3. A write naming a
// generation the plan has moved past is refused 409 focus_version_conflict;
// other refusals carry their focus_ code (and "detail" where it helps).
// Activating files the plan's first delivery on the owner line: an order
// note with the revision's body and its focus_display (contract 1,
// association "resolved", FOC-/FRV-/FDL- references).

#include "common/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the path is a Focus route and its answer was written (or the
// connection deliberately left unanswered).
// The next three times (Unix ms) a version's trigger falls due after
// `now_ms`, in the version's own time zone; what the list and the card
// preview answer as next_three_at.
common::Json focus_next_due_times(common::Json const& content, std::int64_t now_ms);

bool focus_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik, std::string_view method,
                 std::string_view path, std::string_view body);

}
