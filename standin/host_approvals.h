#pragma once
// The stand-in's host approval store (POST /api/v1/host-approval/...), kept
// in "host-approvals.json" of the serving orvik's data folder so a test can
// seed it and read it back:
//   { "requests": [ { request_ref, scope, state, parameters_json,
//                     created_at_ms, updated_at_ms, can_always,
//                     parameters_available,
//                     "handled": true -> a decision finds the call already
//                                        used: call_state "consumed" } ],
//     "rules": [ { rule_ref, scope, created_at_ms, expires_at_ms,
//                  revoked_at_ms } ],
//     "audit": [ { sequence, event, created_at_ms } ],
//     "actions": { <action_id>: the answer it was given } }
//
// pending {offset, limit}: {requests (pending rows: the request with an
//   empty parameters_json, can_always, parameters_available,
//   parameters_bytes), next_offset}.
// details {request_ref}: the whole request; an unknown one is refused 404
//   host_approval_not_found.
// rules {offset, limit}: {rules, next_offset}.
// audit {after_sequence, limit}: the history rows after that sequence, as a
//   bare array.
// decide {action_id, decision {request_ref, expected, choice}}: `expected`
//   must be the request's scope exactly (else 409 host_approval_scope_changed)
//   and the request pending (else 409 host_approval_not_pending); answers
//   {call_state, rule {status}}: "created" or "existing" for an always
//   decision, "inactive" otherwise.
// revoke {action_id, rule {rule_ref, expected}}: {revoked}.
// An action id seen before answers what it answered then.

#include <filesystem>
#include <string_view>

namespace quillmere::standin {

bool host_approval_route(int fd, std::filesystem::path const& data_dir, std::string_view method, std::string_view path,
                         std::string_view body);

}
