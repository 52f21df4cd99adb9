#pragma once
// The stand-in's side of how AI programs attach to an orvik.
//
// Connect codes, per orvik in "connect-codes.json" of its data folder:
//   POST /api/v1/orvik/connect-code/create ({}) mints {connect_code_id,
//     orvik_id, code, state "issued", expires_at_ms (ten minutes on)}; the
//     code is "QM" and 8 of 0-9A-Z without I, L, O and U.
//   GET  .../status?connect_code_id=<id> answers the record; an issued or
//     claimed code past its expiry reads "expired".
//   POST .../revoke ({connect_code_id}) revokes a code that is not used.
//   POST .../revoke-unused revokes an issued code and answers the record;
//     a claimed one is refused with 409; a settled one is answered as is.
//   Ids are 1-64 letters, digits, '-' or '_'; another is refused with 400,
//   an unknown one with 404.
//   Stand-in only: POST /api/v1/standin/connect-code/settle
//     {connect_code_id, action}: "claim" (a chat picked it up), "use"
//     ({program}: trusted_program_name, binding_reference "SESS-" and 8
//     upper-case hex digits) or "reject" ({reason, host}: last_rejection).
//
// Seat rules, one store per orvik root ("standin-seat-rules.json"), so every
// stand-in of one root lists the same rules, each app at most one:
//   GET  /api/v1/orvik/seat-rules: {orvik_id, rules, known_apps,
//     rule_history, app_names}, this_orvik judged by the answering daemon.
//   POST .../allow {app}: the app's rule points here, switched on (a seat
//     it had elsewhere ends); .../switch {app, enabled} and .../remove
//     {app} act only on a rule that points here (409 otherwise). An app
//     that is not a label, or an `enabled` that is not a boolean, is 400.
//   Edits answer {changed, ended_seat, rule, app_known, known_apps,
//     rule_history, app_names}.
//
// Opening a program: GET /api/v1/orvik/launch/apps lists the known apps as
// not available here, and POST /api/v1/orvik/launch {app} allows the app's
// rule and answers "not_available" with the text to paste; script rules on
// these paths give any other list or outcome.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the route is one of these and its answer was written.
bool orvik_session_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik,
                         std::string_view method, std::string_view target, std::string const& body);

}
