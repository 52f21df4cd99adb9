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

// Decodes the named texts, then runs `work(texts...)` on the command's
// runner; a decoding failure answers before any gate.
template<std::size_t N, typename Work>
void relay(CommandEntry const& entry, Json const& args, platform::Reply reply, std::array<char const*, N> keys,
           Work work)
{
    CommandArgs read(entry.name, args);
    std::array<std::string, N> texts;
    for (std::size_t i = 0; i < N; ++i) {
        auto value = read.text(keys[i]);
        if (!value)
            return fail(reply, value.error());
        texts[i] = std::move(*value);
    }
    auto run = [texts = std::move(texts), work = std::move(work)] { return std::apply(work, texts); };
    switch (entry.runner) {
    case gateway::RunnerKind::AcquiringMutation:
        return gateway::desktop_acquiring_mutation_blocking(entry.name, entry.label, std::move(run), std::move(reply));
    case gateway::RunnerKind::SettlingMutation:
        return gateway::desktop_settling_mutation_blocking(entry.name, entry.label, std::move(run), std::move(reply));
    default:
        return gateway::desktop_runtime_read_blocking(entry.label, std::move(run), std::move(reply));
    }
}

void connect_code_create(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<1>(entry, args, std::move(reply), { "orvikId" }, sessions::connect_code_create);
}

template<sessions::Answer (*call)(std::string const&, std::string const&)>
void connect_code(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<2>(entry, args, std::move(reply), { "orvikId", "connectCodeId" }, call);
}

void seat_rules_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<1>(entry, args, std::move(reply), { "orvikId" }, sessions::seat_rules_list);
}

template<char const* route>
void seat_rule_edit(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<2>(entry, args, std::move(reply), { "orvikId", "app" }, [](std::string const& orvik_id, std::string const& app) {
        return sessions::seat_rule_edit(orvik_id, route, Json { { "app", app } });
    });
}

void seat_rule_switch(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto enabled = CommandArgs(entry.name, args).boolean("enabled");
    if (!enabled)
        return fail(reply, enabled.error());
    relay<2>(entry, args, std::move(reply), { "orvikId", "app" },
             [enabled = *enabled](std::string const& orvik_id, std::string const& app) {
                 return sessions::seat_rule_edit(orvik_id, "switch", Json { { "app", app }, { "enabled", enabled } });
             });
}

void launch_apps_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<1>(entry, args, std::move(reply), { "orvikId" }, sessions::launch_apps_list);
}

void launch_app(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<2>(entry, args, std::move(reply), { "orvikId", "app" }, [](std::string const& orvik_id, std::string const& app) {
        return sessions::launch_app(orvik_id, app, platform::kTerminalOpener);
    });
}

void pairing_code_create(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    relay<1>(entry, args, std::move(reply), { "orvikId" }, sessions::pairing_code_create);
}

// The reception commands resolve their orvik from the projection snapshot.
void reception_snapshot(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply), sessions::reception_snapshot_blocking);
}

void reception_invite_records(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                              platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply), sessions::reception_invite_records_blocking);
}

void reception_rotate(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id)] {
            return sessions::reception_rotate_blocking(*live, orvik_id);
        },
        std::move(reply));
}

void reception_revoke(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto link_id = read.text("linkId");
    if (auto failure = first_failure(orvik_id, link_id))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), link_id = std::move(*link_id)] {
            return sessions::reception_revoke_blocking(*live, orvik_id, link_id);
        },
        std::move(reply));
}

void reception_review(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto request_id = read.text("requestId");
    auto decision = read.text("decision");
    if (auto failure = first_failure(orvik_id, request_id, decision))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), request_id = std::move(*request_id),
         decision = std::move(*decision)] {
            return sessions::reception_review_blocking(*live, orvik_id, request_id, decision);
        },
        std::move(reply));
}

// The session records: plain relays whose failures are texts. Reads take
// no gate; the catalogue's Mutation rows hold the device-change admission
// for the whole daemon request.
void on_runner(CommandEntry const& entry, std::string_view label, gateway::Work<std::string> work,
               platform::Reply reply)
{
    if (entry.runner == gateway::RunnerKind::Mutation)
        return gateway::desktop_mutation_blocking(entry.name, label, std::move(work), std::move(reply));
    gateway::desktop_blocking(label, std::move(work), std::move(reply));
}

void session_context_status(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    on_runner(entry, entry.label, [id = std::move(*orvik_id)] { return sessions::session_context_status(id); },
              std::move(reply));
}

void session_context_switch(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto kind = read.text("kind");
    auto enabled = read.boolean("enabled");
    if (auto failure = first_failure(orvik_id, kind, enabled))
        return fail(reply, *failure);
    on_runner(entry, entry.label,
              [id = std::move(*orvik_id), kind = std::move(*kind), enabled = *enabled] {
                  return sessions::session_context_switch(id, kind, enabled);
              },
              std::move(reply));
}

void session_context_delete(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto kind = read.optional_text("kind");
    auto session_id = read.optional_text("sessionId");
    auto host_kind = read.optional_text("hostKind");
    auto since = read.optional_integer("since");
    auto until = read.optional_integer("until");
    if (auto failure = first_failure(orvik_id, kind, session_id, host_kind, since, until))
        return fail(reply, *failure);
    on_runner(entry, entry.label,
              [id = std::move(*orvik_id), request = sessions::SessionContextDelete { *kind, *session_id, *host_kind,
                                                                                   *since, *until }] {
                  return sessions::session_context_delete(id, request);
              },
              std::move(reply));
}

void session_details_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto session_id = read.optional_text("sessionId");
    auto host_kind = read.optional_text("hostKind");
    auto limit = read.optional_integer("limit");
    if (auto failure = first_failure(orvik_id, session_id, host_kind, limit))
        return fail(reply, *failure);
    on_runner(entry, entry.label,
              [id = std::move(*orvik_id), session_id = *session_id, host_kind = *host_kind, limit = *limit] {
                  return sessions::session_details_list(id, session_id, host_kind, limit);
              },
              std::move(reply));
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
    on_runner(entry, entry.label,
              [id = std::move(*orvik_id), ref = std::move(*connection_ref), generation = std::move(generation),
               request_id = *request_id] { return sessions::session_release_exact(id, ref, generation, request_id); },
              std::move(reply));
}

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
    auto session = session_key(read);
    auto acknowledged = read.optional_text("acknowledgedSourceSha256");
    auto host_version = read.optional_text("hostVersion");
    if (auto failure = first_failure(session, acknowledged, host_version))
        return fail(reply, *failure);
    on_runner(entry, entry.label,
              [session = std::move(*session), acknowledged = *acknowledged, host_version = *host_version] {
                  return sessions::session_archive_create(session, acknowledged, host_version);
              },
              std::move(reply));
}

void session_archive_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto session = session_key(CommandArgs(entry.name, args));
    if (!session)
        return fail(reply, session.error());
    on_runner(entry, entry.label, [session = std::move(*session)] { return sessions::session_archive_list(session); },
              std::move(reply));
}

void session_archive_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto session = session_key(read);
    auto revision = read.integer("revision");
    if (auto failure = first_failure(session, revision))
        return fail(reply, *failure);
    on_runner(entry, entry.label,
              [session = std::move(*session), revision = *revision] {
                  return sessions::session_archive_read(session, revision);
              },
              std::move(reply));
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
    auto scope = sessions::archive_delete_scope(*scope_word);
    if (!scope)
        return fail(reply, sessions::kChooseWhatToDelete);
    on_runner(entry, scope->label,
              [session = std::move(*session), scope = *scope] { return sessions::session_archive_delete(session, scope); },
              std::move(reply));
}

constexpr char kAllow[] = "allow";
constexpr char kRemove[] = "remove";

constexpr std::array kSessionBodies {
    BuiltBody { "desktop_connect_code_create", connect_code_create, true },
    BuiltBody { "desktop_connect_code_status", connect_code<sessions::connect_code_status>, true },
    BuiltBody { "desktop_connect_code_revoke", connect_code<sessions::connect_code_revoke>, true },
    BuiltBody { "desktop_connect_code_revoke_unused", connect_code<sessions::connect_code_revoke_unused>, true },
    BuiltBody { "desktop_seat_rules_list", seat_rules_list, true },
    BuiltBody { "desktop_seat_rule_allow", seat_rule_edit<kAllow>, true },
    BuiltBody { "desktop_seat_rule_switch", seat_rule_switch, true },
    BuiltBody { "desktop_seat_rule_remove", seat_rule_edit<kRemove>, true },
    BuiltBody { "desktop_launch_apps_list", launch_apps_list, true },
    BuiltBody { "desktop_launch_app", launch_app, true },
    BuiltBody { "desktop_pairing_code_create", pairing_code_create, true },
    BuiltBody { "desktop_reception_snapshot", reception_snapshot, true },
    BuiltBody { "desktop_reception_invite_records", reception_invite_records, true },
    BuiltBody { "desktop_reception_rotate_invite", reception_rotate, true },
    BuiltBody { "desktop_reception_revoke_invite", reception_revoke, true },
    BuiltBody { "desktop_reception_review_request", reception_review, true },
    BuiltBody { "desktop_session_context_status", session_context_status, true },
    BuiltBody { "desktop_session_context_switch", session_context_switch, true },
    BuiltBody { "desktop_session_context_delete", session_context_delete, true },
    BuiltBody { "desktop_session_details_list", session_details_list, true },
    BuiltBody { "desktop_session_release_exact", session_release_exact, true },
    BuiltBody { "desktop_session_archive_create", session_archive_create, true },
    BuiltBody { "desktop_session_archive_list", session_archive_list, true },
    BuiltBody { "desktop_session_archive_read", session_archive_read, true },
    BuiltBody { "desktop_session_archive_delete", session_archive_delete, true },
};

}

std::span<BuiltBody const> sessions_bodies() { return kSessionBodies; }

}
