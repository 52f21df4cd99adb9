/*
 * Binds the desktop commands for connect codes, seat rules, program launches, pairing, reception
 * and session records to the functions that answer them. A body wraps its JSON in CommandArgs,
 * reads named fields and hands them with the moved reply to a gateway helper, along with the
 * sessions function to call. Where the fields map straight onto that function, relay gets the read
 * results unopened; where a request must be assembled first, the body checks with first_failure,
 * answers through fail, and uses on_runner. Nothing here keeps state between commands;
 * sessions_bodies is the only way out of the anonymous namespace.
 */
#include "app/command_bodies.h"
#include "features/sessions/orvik_sessions.h"
#include "features/sessions/reception_commands.h"
#include "features/sessions/session_records.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"
#include "platform/open.h"

#include <array>
#include <tuple>

// How AI programs attach to an orvik: connect codes, seat rules and the
// press that opens a program. Each body relays one request to the orvik's
// daemon on the runner its catalogue row gives it: reads never start a
// resting orvik, the owner's presses may.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace sessions = features::sessions;

// The result of read.text goes to relay as it is, error included, so a missing orvikId is not
// handled in this body. The other relay bodies depend on the same arrangement and must not open a
// read result before passing it.
void connect_code_create(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::connect_code_create, read.text("orvikId"));
}

// Serves status, revoke and revoke_unused, which share one signature. The target is a template
// argument, so each instantiation is an ordinary function that fits the table without captures. A
// call with other parameters needs a body of its own.
template<sessions::Answer (*call)(std::string const&, std::string const&)>
void connect_code(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), call, read.text("orvikId"), read.text("connectCodeId"));
}

void seat_rules_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::seat_rules_list, read.text("orvikId"));
}

// The route is fixed per table row and never comes from the caller. With kAllow and an app "x",
// the daemon call gets the route "allow" and the body {"app": "x"}. The lambda may name route
// without capturing it because it is a template parameter.
template<char const* route>
void seat_rule_edit(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [](std::string const& orvik_id, std::string const& app) {
            return sessions::seat_rule_edit(orvik_id, route, Json { { "app", app } });
        },
        read.text("orvikId"), read.text("app"));
}

// Kept apart from the template above because its body carries a second field, enabled. The reads
// must stand in the order of the lambda's parameters; orvik_id and app are both strings, so
// swapping those two would still compile.
void seat_rule_switch(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [](bool enabled, std::string const& orvik_id, std::string const& app) {
            return sessions::seat_rule_edit(orvik_id, "switch", Json { { "app", app }, { "enabled", enabled } });
        },
        read.boolean("enabled"), read.text("orvikId"), read.text("app"));
}

void launch_apps_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::launch_apps_list, read.text("orvikId"));
}

// The opener is supplied here and is not read from the arguments, so the caller chooses the
// program but not how it is opened.
void launch_app(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [](std::string const& orvik_id, std::string const& app) {
            return sessions::launch_app(orvik_id, app, platform::kTerminalOpener);
        },
        read.text("orvikId"), read.text("app"));
}

void pairing_code_create(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::pairing_code_create, read.text("orvikId"));
}

// The reception commands resolve their orvik from the projection snapshot.
void reception_snapshot(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // This helper takes the raw args, which is why neither this body nor the next one reads
    // orvikId itself.
    blocking_for_orvik(inputs, entry, args, std::move(reply), sessions::reception_snapshot_blocking);
}

void reception_invite_records(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                              platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply), sessions::reception_invite_records_blocking);
}

// The lambda captures the address of the projection, not a copy. It sees the projection as it is
// when the lambda runs, and the projection must stay alive until then. The revoke and review
// bodies capture it the same way.
void reception_rotate(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [live = &inputs.projection](std::string const& orvik_id) {
            return sessions::reception_rotate_blocking(*live, orvik_id);
        },
        read.text("orvikId"));
}

void reception_revoke(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [live = &inputs.projection](std::string const& orvik_id, std::string const& link_id) {
            return sessions::reception_revoke_blocking(*live, orvik_id, link_id);
        },
        read.text("orvikId"), read.text("linkId"));
}

// The decision is forwarded as the text that was sent; no word is refused here, so accepted values
// are a matter for reception_review_blocking.
void reception_review(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [live = &inputs.projection](std::string const& orvik_id, std::string const& request_id,
                                    std::string const& decision) {
            return sessions::reception_review_blocking(*live, orvik_id, request_id, decision);
        },
        read.text("orvikId"), read.text("requestId"), read.text("decision"));
}

// The session records: plain relays whose failures are texts. Reads take
// no gate; the catalogue's Mutation rows hold the device-change admission
// for the whole daemon request.

void session_context_status(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::session_context_status, read.text("orvikId"));
}

void session_context_switch(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::session_context_switch, read.text("orvikId"), read.text("kind"),
          read.boolean("enabled"));
}

// Only orvikId is required. An optional read has two layers: the outer one says whether the read
// worked, the inner one whether the field was there. An absent filter is therefore no failure and
// travels on as an empty optional.
void session_context_delete(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto kind = read.optional_text("kind");
    auto session_id = read.optional_text("sessionId");
    auto host_kind = read.optional_text("hostKind");
    auto since = read.optional_integer("since");
    auto until = read.optional_integer("until");
    // Has to precede the dereferences below, since opening a failed read would be undefined
    // behaviour.
    if (auto failure = first_failure(orvik_id, kind, session_id, host_kind, since, until))
        return fail(reply, *failure);
    // The request is filled by position: kind, session, host kind, since, until. The two time
    // bounds have the same type, so exchanging them would compile and silently turn the range
    // round. The lambda owns its values because the reads above end with this body.
    on_runner(entry, entry.label,
              [id = std::move(*orvik_id), request = sessions::SessionContextDelete { *kind, *session_id, *host_kind,
                                                                                   *since, *until }] {
                  return sessions::session_context_delete(id, request);
              },
              std::move(reply));
}

// Absent filters and an absent limit are passed on as empty, so no default limit is chosen at this
// level.
void session_details_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::session_details_list, read.text("orvikId"),
          read.optional_text("sessionId"), read.optional_text("hostKind"), read.optional_integer("limit"));
}

void session_release_exact(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto connection_ref = read.text("connectionRef");
    auto request_id = read.optional_text("requestId");
    if (auto failure = first_failure(orvik_id, connection_ref, request_id))
        return fail(reply, *failure);
    // Echoed by the daemon as sent, whatever JSON it is; absent is null.
    Json generation = args.is_object() && args.contains("generation") ? args["generation"] : Json(nullptr);
    // A generation of 7 is captured as a number and "7" as a string, while a missing field and an
    // explicit null both arrive as null. This untyped value is why the body assembles its own
    // lambda instead of using relay.
    on_runner(entry, entry.label,
              [id = std::move(*orvik_id), ref = std::move(*connection_ref), generation = std::move(generation),
               request_id = *request_id] { return sessions::session_release_exact(id, ref, generation, request_id); },
              std::move(reply));
}

// Folds the three required fields into one expected, which relay and first_failure accept just
// like a single read. One bad field thus fails the whole key, and the archive bodies need no
// checks of their own for its parts.
std::expected<sessions::SessionKey, std::string> session_key(CommandArgs const& read)
{
    auto orvik_id = read.text("orvikId");
    auto session_id = read.text("sessionId");
    auto host_kind = read.text("hostKind");
    if (auto failure = first_failure(orvik_id, session_id, host_kind))
        return std::unexpected(*failure);
    return sessions::SessionKey { std::move(*orvik_id), std::move(*session_id), std::move(*host_kind) };
}

void session_archive_create(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::session_archive_create, session_key(read),
          read.optional_text("acknowledgedSourceSha256"), read.optional_text("hostVersion"));
}

// The temporary CommandArgs lives until the end of the full statement, so it is still valid
// throughout the relay call.
void session_archive_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay(entry, std::move(reply), sessions::session_archive_list, session_key(CommandArgs(entry.name, args)));
}

// The revision must be present and an integer; its range is not checked here.
void session_archive_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), sessions::session_archive_read, session_key(read), read.integer("revision"));
}

// The scope picks the route and the worker label; an unknown one is refused
// before the admission, so it answers the same while a removal runs.
void session_archive_delete(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto session = session_key(read);
    auto scope_word = read.optional_text("scope");
    if (auto failure = first_failure(session, scope_word))
        return fail(reply, *failure);
    // An absent scope is looked up too, not refused beforehand, so what a missing word means is
    // decided by archive_delete_scope. An empty result ends the command before any worker is
    // involved.
    auto scope = sessions::archive_delete_scope(*scope_word);
    if (!scope)
        return fail(reply, sessions::kChooseWhatToDelete);
    // The scope is copied into the lambda, not moved, because its label is read in the same call
    // and the order in which arguments are evaluated is not fixed.
    on_runner(entry, scope->label,
              [session = std::move(*session), scope = *scope] { return sessions::session_archive_delete(session, scope); },
              std::move(reply));
}

// These need static storage to serve as template arguments for seat_rule_edit; a string literal
// cannot be written there directly.
constexpr char kAllow[] = "allow";
constexpr char kRemove[] = "remove";

// The array's length is deduced from the rows, so adding one needs no count. A body without a row
// here cannot be reached from outside, and a template body needs one row per instantiation.
constexpr std::array kSessionBodies {
    BuiltBody { "desktop_connect_code_create", connect_code_create },
    BuiltBody { "desktop_connect_code_status", connect_code<sessions::connect_code_status> },
    BuiltBody { "desktop_connect_code_revoke", connect_code<sessions::connect_code_revoke> },
    BuiltBody { "desktop_connect_code_revoke_unused", connect_code<sessions::connect_code_revoke_unused> },
    BuiltBody { "desktop_seat_rules_list", seat_rules_list },
    BuiltBody { "desktop_seat_rule_allow", seat_rule_edit<kAllow> },
    BuiltBody { "desktop_seat_rule_switch", seat_rule_switch },
    BuiltBody { "desktop_seat_rule_remove", seat_rule_edit<kRemove> },
    BuiltBody { "desktop_launch_apps_list", launch_apps_list },
    BuiltBody { "desktop_launch_app", launch_app },
    BuiltBody { "desktop_pairing_code_create", pairing_code_create },
    BuiltBody { "desktop_reception_snapshot", reception_snapshot },
    BuiltBody { "desktop_reception_invite_records", reception_invite_records },
    BuiltBody { "desktop_reception_rotate_invite", reception_rotate },
    BuiltBody { "desktop_reception_revoke_invite", reception_revoke },
    BuiltBody { "desktop_reception_review_request", reception_review },
    BuiltBody { "desktop_session_context_status", session_context_status },
    BuiltBody { "desktop_session_context_switch", session_context_switch },
    BuiltBody { "desktop_session_context_delete", session_context_delete },
    BuiltBody { "desktop_session_details_list", session_details_list },
    BuiltBody { "desktop_session_release_exact", session_release_exact },
    BuiltBody { "desktop_session_archive_create", session_archive_create },
    BuiltBody { "desktop_session_archive_list", session_archive_list },
    BuiltBody { "desktop_session_archive_read", session_archive_read },
    BuiltBody { "desktop_session_archive_delete", session_archive_delete },
};

}

// The span stays valid for the whole run because the table has static storage.
std::span<BuiltBody const> sessions_bodies() { return kSessionBodies; }

}
