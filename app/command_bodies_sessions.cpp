#include "app/command_bodies.h"
#include "features/sessions/orvik_sessions.h"
#include "features/sessions/reception_commands.h"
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
};

}

std::span<BuiltBody const> sessions_bodies() { return kSessionBodies; }

}
