/*
 * Serves sixteen page commands: changes to an orvik, recruiting, the field office and digest
 * reads, and team templates. Most handlers check their arguments first and then give a gateway
 * runner a closure and the reply. Two function templates, set_orvik_value and orvik_change, cover
 * changes that differ only in the roster function they call, while the team template handlers pass
 * their reads to relay along with the function to run. Creating the default orvik is the one path
 * that chains two runners. No state is kept here between calls.
 */
#include "app/command_bodies.h"
#include "features/focus/field_office.h"
#include "features/focus/journal.h"
#include "features/groups/group_cards.h"
#include "features/roster/card_patch.h"
#include "features/roster/recruitment.h"
#include "daemon_link/projection_state.h"
#include "features/roster/registry_changes.h"
#include "features/roster/team_templates.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The bodies of the roster's registry changes: name, division, icon
// letters, archive, unarchive, the default orvik, the role template catalog,
// recruiting an orvik and the first-run default orvik; the team templates
// contacts offer to an orvik. Every change runs the
// daemon's command line on the blocking pool under the mutation admission.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace roster = features::roster;


// The name is required text here, unlike the division and the icon letters, which may be left out
// through set_orvik_value.
void set_orvik_name(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto name = read.text("name");
    if (!name)
        return fail(reply, name.error());
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [orvik_id = std::move(*orvik_id), name = std::move(*name)] { return roster::set_orvik_name(orvik_id, name); },
        std::move(reply));
}

// Division and icon letters: the orvik and an optional value, absent or
// null clearing it.
template<roster::Answer (*change)(std::string_view, std::optional<std::string> const&)>
void set_orvik_value(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply,
                     char const* key)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto value = read.optional_text(key);
    if (!value)
        return fail(reply, value.error());
    // change is a template argument, so the closure calls it without capturing it. key is used
    // only for the read above and is not kept, so callers can pass a string literal.
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [orvik_id = std::move(*orvik_id), value = std::move(*value)] { return change(orvik_id, value); },
        std::move(reply));
}

// The division arrives under the key name, the same key that set_orvik_name uses for the orvik's
// own name; the command decides which of the two is meant.
void set_orvik_division(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    set_orvik_value<roster::set_orvik_division>(inputs, entry, std::move(args), std::move(reply), "name");
}

void set_orvik_icon_letters(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    set_orvik_value<roster::set_orvik_icon_letters>(inputs, entry, std::move(args), std::move(reply), "letters");
}

// Archive, unarchive and default: the daemon runs off the window's thread,
// under the same gate and with the same answers as everywhere else.
template<roster::Answer (*change)(std::string_view)>
void orvik_change(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // One body serves three rows of the table, with one instance per roster function. It passes on
    // the orvik and nothing else, so a change that needs a second value belongs in set_orvik_value
    // or a handler of its own.
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label), [orvik_id = std::move(*orvik_id)] { return change(orvik_id); },
        std::move(reply));
}

// The args parameter is unnamed because nothing is read from it: whatever the page sends along is
// ignored.
void recruitment_templates(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(std::string(entry.label), [] { return roster::recruitment_templates(); },
                              std::move(reply));
}

void recruitment_create_orvik(CommandHandlerInputs const&, CommandEntry const& entry, Json args,
                              platform::Reply reply)
{
    auto value = CommandArgs(entry.name, args).value("request");
    if (!value)
        return fail(reply, value.error());
    // Parsing happens before the mutation runner is called, so a malformed request is refused
    // without entering it. The parser's error is put into a sentence naming the argument and the
    // command.
    auto request = roster::recruitment_request_from_json(*value);
    if (!request)
        return fail(reply, "invalid args `request` for command `" + std::string(entry.name) + "`: " + request.error());
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [request = std::move(*request)] { return roster::desktop_recruitment_create_orvik_blocking(request); },
        std::move(reply));
}

// Two phases: the wait for the start-up provisioning pass holds no lock;
// only the create itself holds the mutation admission.
void create_default_orvik(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(
        "wait for the background service setup",
        []() -> roster::Answer {
            // The null answer only marks the end of the wait; on success it is dropped, and the
            // page gets the answer of the create instead.
            roster::wait_for_startup_provision_before_default();
            return Json(nullptr);
        },
        [command = entry.name, label = std::string(entry.label), reply = std::move(reply)](
            platform::InvokeResult waited) mutable {
            // The one reply is moved into this continuation and used once, either here for a
            // failed wait or by the create below. The command name and label were copied in as
            // well, because entry is a reference that may no longer be valid when this runs.
            if (!waited)
                return reply(std::move(waited));
            gateway::desktop_mutation_blocking(command, label, [] { return roster::create_default_orvik_blocking(); },
                                               std::move(reply));
        });
}

// The field office of one orvik: everything its Journal, Direct line and
// Profile read, steered by the page's filter.
void projection_field_office(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                             platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    // Keeps its default values when filter is absent or null. A filter that is present but cannot
    // be parsed fails the whole call and does not fall back to the default, so the page never gets
    // an unfiltered answer to a filter it got wrong.
    features::focus::FieldOfficeFilter filter;
    if (args.is_object())
        if (auto found = args.find("filter"); found != args.end() && !found->is_null()) {
            auto sent = features::focus::read_field_filter(*found);
            if (!sent)
                return fail(reply, read.invalid("filter", sent.error()));
            filter = std::move(*sent);
        }
    gateway::desktop_blocking(
        std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), filter = std::move(filter)] {
            // A room read that could not start fails the whole read; a room
            // list that could not be read is said beside the empty cards.
            auto group_cards = [](auto const& bot) -> std::expected<features::focus::FieldGroupCards, std::string> {
                // Turns the group reader's result into the type the field office takes. A failed
                // read returns as unexpected, while cards->failure travels as plain data in
                // out.error next to whatever cards there are. Both are moved, since cards is local
                // to this call.
                auto cards = features::groups::read_group_cards(bot);
                if (!cards)
                    return std::unexpected(cards.error());
                features::focus::FieldGroupCards out;
                for (auto& card : cards->cards)
                    out.cards.push_back(std::move(card));
                out.error = std::move(cards->failure);
                return out;
            };
            // group_cards is passed as a function and not as a result, so the room read happens
            // only if the field office calls it, for the bot it supplies.
            return features::focus::projection_field_office(*live, orvik_id, filter, group_cards);
        },
        std::move(reply));
}

// The digest of one completed work period, the daemon's answer unchanged.
void shift_digest(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto from_secs = read.integer("fromSecs");
    auto to_secs = read.integer("toSecs");
    // Text and integer results go through one check, and none of them is dereferenced until it
    // finds no failure.
    if (auto failure = first_failure(orvik_id, from_secs, to_secs))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        std::string(entry.label),
        [orvik_id = std::move(*orvik_id), from = *from_secs, to = *to_secs] {
            return features::focus::shift_digest(orvik_id, from, to);
        },
        std::move(reply));
}

// One patch of the role card: the patch is any JSON here, so that its
// shape is judged by the sentences the owner reads, after the orvik.
void apply_card_patch(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto patch = read.value("cardPatch");
    if (!patch)
        return fail(reply, patch.error());
    // Unlike the other orvik changes here, this one is also given the live projection. It is
    // captured by pointer, so the projection has to outlive the queued work.
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), patch = std::move(*patch)] {
            return roster::desktop_apply_card_patch_blocking(*live, orvik_id, patch);
        },
        std::move(reply));
}

void team_template_inbox(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // The lambda packs the three optional values into the query struct, and its parameters follow
    // the order of the reads at the end of the call. state and cursor have the same type, so
    // swapping them in one place only would still compile and put each into the other's field.
    relay(
        entry, std::move(reply),
        [](std::string const& orvik_id, std::optional<std::string> const& state,
           std::optional<std::string> const& cursor, std::optional<std::uint64_t> limit) {
            return roster::desktop_team_template_inbox(orvik_id, roster::TemplateInboxQuery { state, cursor, limit });
        },
        read.text("orvikId"), read.optional_text("state"), read.optional_text("cursor"),
        read.optional_unsigned("limit"));
}

void team_template_preview(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // Built like the inbox call, but with importId required beside the orvik. action and
    // updateTemplateId are both optional text, so again only their order keeps them apart: a call
    // that sends just updateTemplateId must arrive with action empty and the second optional
    // filled.
    relay(
        entry, std::move(reply),
        [](std::string const& orvik_id, std::string const& import_id, std::optional<std::string> const& action,
           std::optional<std::string> const& update_template_id) {
            return roster::desktop_team_template_preview(
                orvik_id, roster::TemplatePreviewQuery { import_id, action, update_template_id });
        },
        read.text("orvikId"), read.text("importId"), read.optional_text("action"),
        read.optional_text("updateTemplateId"));
}

void team_template_import_confirm(CommandHandlerInputs const&, CommandEntry const& entry, Json args,
                                  platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // No lambda is needed, because the roster function takes the orvik and the bind value in the
    // order they are read. bind is passed on as raw JSON, so its shape is not looked at in this
    // handler.
    relay(entry, std::move(reply), roster::desktop_team_template_import_confirm, read.text("orvikId"),
          read.value("bind"));
}

void team_template_reject(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // Both arguments are text, so the compiler would not notice if the two reads were swapped;
    // their order has to match the parameters of the roster function.
    relay(entry, std::move(reply), roster::desktop_team_template_reject, read.text("orvikId"), read.text("importId"));
}

// orvik_change appears three times with different roster functions, so the row alone ties a
// command name to archive, default or unarchive. A seventeenth row needs the 16 raised or the
// table does not compile.
constexpr std::array<BuiltBody, 16> kRoster = { {
    { "desktop_apply_card_patch", apply_card_patch },
    { "desktop_create_default_orvik", create_default_orvik },
    { "desktop_orvik_archive", orvik_change<roster::orvik_archive> },
    { "desktop_orvik_default_set", orvik_change<roster::orvik_default_set> },
    { "desktop_orvik_unarchive", orvik_change<roster::orvik_unarchive> },
    { "desktop_projection_field_office", projection_field_office },
    { "desktop_recruitment_create_orvik", recruitment_create_orvik },
    { "desktop_recruitment_templates", recruitment_templates },
    { "desktop_set_orvik_division", set_orvik_division },
    { "desktop_set_orvik_icon_letters", set_orvik_icon_letters },
    { "desktop_set_orvik_name", set_orvik_name },
    { "desktop_shift_digest", shift_digest },
    { "desktop_team_template_import_confirm", team_template_import_confirm },
    { "desktop_team_template_inbox", team_template_inbox },
    { "desktop_team_template_preview", team_template_preview },
    { "desktop_team_template_reject", team_template_reject },
} };

}

std::span<BuiltBody const> roster_bodies()
{
    // The span refers to the static table itself, so it can be kept after the call.
    return kRoster;
}

}
