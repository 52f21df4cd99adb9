/*
 * Answers an orvik's skill commands: reading the catalog and skill contents, importing, sharing,
 * editing, removing and following updates. A body reads its arguments, fails at once if one is
 * unreadable, and otherwise moves them into a lambda that a gateway runner takes with the reply.
 * Queries use desktop_blocking or blocking_for_orvik, changes use desktop_mutation_blocking.
 * Import phases arrive as separate commands, so the caller must send the path or preview id again
 * each time; the staged preview that confirm forgets is the one piece of state touched between
 * them.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/roster/skill_content.h"
#include "features/roster/skill_removal.h"
#include "features/roster/skill_share.h"
#include "features/roster/skill_subscriptions.h"
#include "features/roster/skill_updates.h"
#include "features/skills/skill_catalog.h"
#include "features/skills/skill_import.h"
#include "features/skills/skill_inspection.h"
#include "features/skills/skill_staging.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>
#include <atomic>
#include <future>
#include <memory>

// The bodies of an orvik's skills: the catalog read, the import from a
// folder the owner chose, the subscriptions to contacts' skills and the
// updates they bring. The import is one command with five phases, each
// with its own worker label; only the confirm changes the catalog, so only
// it passes the device-change gate.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace skills = features::skills;
namespace roster = features::roster;


// Here the helper reads the orvik id and passes the projection in as live, so unlike most bodies
// below this one captures nothing.
void skill_catalog(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply), [](auto& live, std::string const& orvik_id) {
        return skills::desktop_skill_catalog(live, orvik_id);
    });
}

// Posts the folder dialog to the main thread and returns at once with a future for its answer. The
// sender is shared because the posted task and the dialog callback each hold it, which keeps the
// promise alive until the user has answered. With no dialogs nothing is posted and the sender dies
// on return, which ends the wait on the channel instead of leaving it open. The raw dialogs
// pointer must outlive the posted task.
skills::SkillPickChannel show_pick_dialog(CommandHandlerInputs const& inputs)
{
    auto sender = std::make_shared<OneAnswer<std::optional<std::string>>>();
    // Taken before the sender is shared out; a promise gives its future only once.
    auto channel = sender->promise.get_future();
    if (auto* dialogs = inputs.dialogs)
        inputs.main_thread.run_on_main([dialogs, sender]() mutable {
            dialogs->open_dialog(skills::skill_pick_dialog_options(), [sender](platform::InvokeResult answer) {
                // A string answer "/a/b" is used whole and a list ["/a/b", "/c"] gives its first
                // entry. An error, null, an empty list or a first entry that is not a string
                // leaves this empty.
                std::optional<std::string> chosen;
                if (answer && answer->is_string())
                    chosen = answer->get<std::string>();
                else if (answer && answer->is_array() && !answer->empty() && (*answer)[0].is_string())
                    chosen = (*answer)[0].get<std::string>();
                // Sent for every answer, a cancelled dialog included, so the waiting worker is
                // released with an empty choice.
                sender->send(std::move(chosen));
            });
        });
    return channel;
}

// All fields are read before the phase is looked at. A malformed host therefore fails even a
// discard, and orvikId is required in pick, inspect and discard although those phases do not use
// it. What a single phase needs beyond that is checked in its branch.
void skill_import(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto phase_arg = read.text("phase");
    auto path = read.optional_text("path");
    auto picked = read.optional_text("picked");
    auto preview_id = read.optional_text("previewId");
    auto host = read.optional_text("host");
    if (auto failure = first_failure(orvik_id, phase_arg, path, picked, preview_id, host))
        return fail(reply, *failure);

    // Surrounding whitespace is dropped, so " pick " works, but the comparisons are case-sensitive
    // and "Pick" ends in the unknown phase.
    std::string phase(daemon_link::trim_unicode(*phase_arg));
    // The outer layer of picked has been checked above; this test asks whether the field was sent.
    // The view looks into picked, which lives as long as this body.
    auto unit = skills::SkillPickUnit::from_arg(*picked ? std::optional<std::string_view>(**picked) : std::nullopt);
    // Folds a missing and a blank path into one case, so inspect and preview need a single test: "
    // /a/b " becomes "/a/b", while "   " becomes empty.
    auto chosen_path = [&]() -> std::optional<std::string> {
        if (!*path || daemon_link::is_blank_unicode(**path))
            return std::nullopt;
        return std::string(daemon_link::trim_unicode(**path));
    }();

    // The dialog is requested while the capture is built, on the calling thread; only the wait
    // moves to the worker. The lambda is mutable because the channel is moved out of it when it
    // runs.
    if (phase == "pick") {
        gateway::desktop_blocking(
            "skill pick", [channel = show_pick_dialog(inputs)]() mutable { return skills::skill_pick_wait(std::move(channel)); },
            std::move(reply));
    } else if (phase == "inspect") {
        if (!chosen_path)
            return fail(reply, skills::kChooseBeforeImport);
        gateway::desktop_blocking(
            "skill import check",
            [path = std::move(*chosen_path), unit] { return skills::inspect_skill_source(path, unit); },
            std::move(reply));
    } else if (phase == "preview") {
        if (!chosen_path)
            return fail(reply, skills::kChooseBeforeImport);
        // Run here for its verdict alone, so a bad path is refused before a worker is asked. The
        // preview below still receives the trimmed path, not the normalized one.
        if (auto normalized = skills::normalize_skill_import_path(*chosen_path, unit); !normalized)
            return fail(reply, normalized.error());
        gateway::desktop_blocking(
            "skill import preview",
            [live = &inputs.projection, orvik_id = std::move(*orvik_id), path = std::move(*chosen_path), unit,
             host = std::move(*host)] { return skills::skill_import_preview(*live, orvik_id, path, unit, host); },
            std::move(reply));
    } else if (phase == "confirm") {
        // Checked before anything is forgotten, so a confirm without an id changes nothing.
        if (!*preview_id || daemon_link::is_blank_unicode(**preview_id))
            return fail(reply, skills::kPreviewBeforeConfirm);
        // Forgotten before the gate: a refused or failed confirm leaves the
        // staged copy on disk but no longer discardable by this id.
        (void)skills::forget_staged_preview(**preview_id);
        // The id is moved into the lambda here, which is why the forget has to come first. The
        // gate gets the command's own name, while the worker label names just this phase.
        gateway::desktop_mutation_blocking(
            entry.name, "skill import confirm",
            [live = &inputs.projection, orvik_id = std::move(*orvik_id), preview_id = std::move(**preview_id)] {
                return skills::skill_import_confirm(*live, orvik_id, preview_id);
            },
            std::move(reply));
    } else if (phase == "discard") {
        // Unlike confirm, a missing id is not refused but passed on as empty text, leaving the
        // outcome to skill_import_discard. The written return type brings that call's result into
        // the expected form.
        gateway::desktop_blocking(
            "skill import discard",
            [preview_id = preview_id->value_or("")]() -> std::expected<Json, std::string> {
                return skills::skill_import_discard(preview_id);
            },
            std::move(reply));
    } else {
        // Reached for an empty phase as well; no dialog, worker or staged copy has been touched by
        // then.
        fail(reply, skills::kUnknownPhase);
    }
}

void skill_subscriptions(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                         platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply), [](auto& live, std::string const& orvik_id) {
        return roster::desktop_skill_subscriptions(live, orvik_id);
    });
}

void skill_subscribe_revoke(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto subscription_id = read.text("subscriptionId");
    if (auto failure = first_failure(orvik_id, subscription_id))
        return fail(reply, *failure);
    // The lambda owns both ids, since the locals end when this body returns, but only points at
    // the projection, which must outlive the work. The other mutation bodies below follow the same
    // pattern.
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), subscription_id = std::move(*subscription_id)] {
            return roster::desktop_skill_subscribe_revoke(*live, orvik_id, subscription_id);
        },
        std::move(reply));
}

void skill_updates(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto status = read.optional_text("status");
    auto limit = read.optional_integer("limit");
    if (auto failure = first_failure(orvik_id, status, limit))
        return fail(reply, *failure);
    // After the check, status and limit are opened by one layer only, so each is still an optional
    // and an absent one reaches the query as no filter value.
    gateway::desktop_blocking(
        std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), status = std::move(*status), limit = *limit] {
            return roster::desktop_skill_updates(*live, orvik_id, status, limit);
        },
        std::move(reply));
}

// The decision is passed on as sent; its wording is judged by the roster call, not here.
void skill_update_decide(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                         platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto update_id = read.text("updateId");
    auto decision = read.text("decision");
    if (auto failure = first_failure(orvik_id, update_id, decision))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), update_id = std::move(*update_id),
         decision = std::move(*decision)] {
            return roster::desktop_skill_update_decide(*live, orvik_id, update_id, decision);
        },
        std::move(reply));
}

// Works on a catalog id, whereas the uninstall below goes by skill name and an optional host. The
// two take different keys and cannot stand in for each other.
void skill_catalog_remove(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                          platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto catalog_id = read.text("catalogId");
    if (auto failure = first_failure(orvik_id, catalog_id))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), catalog_id = std::move(*catalog_id)] {
            return roster::desktop_skill_catalog_remove(*live, orvik_id, catalog_id);
        },
        std::move(reply));
}

void skill_uninstall(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto skill_name = read.text("skillName");
    auto host = read.optional_text("host");
    if (auto failure = first_failure(orvik_id, skill_name, host))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), skill_name = std::move(*skill_name),
         host = std::move(*host)] { return roster::desktop_skill_uninstall(*live, orvik_id, skill_name, host); },
        std::move(reply));
}

// The contact is required here, and the operation id may be absent; if so, none is made up in this
// body.
void skill_share(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto catalog_id = read.text("catalogId");
    auto contact_id = read.text("contactId");
    auto operation_id = read.optional_text("operationId");
    if (auto failure = first_failure(orvik_id, catalog_id, contact_id, operation_id))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), catalog_id = std::move(*catalog_id),
         contact_id = std::move(*contact_id), operation_id = std::move(*operation_id)] {
            return roster::desktop_skill_share(*live, orvik_id, catalog_id, contact_id, operation_id);
        },
        std::move(reply));
}

// The skill can be named by catalog id, by name or by message. All three are optional and passed
// on together, so the roster call has to settle which one counts.
void skill_content_read(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                        platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto catalog_id = read.optional_text("catalogId");
    auto skill_name = read.optional_text("skillName");
    auto message_id = read.optional_text("messageId");
    if (auto failure = first_failure(orvik_id, catalog_id, skill_name, message_id))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), catalog_id = std::move(*catalog_id),
         skill_name = std::move(*skill_name), message_id = std::move(*message_id)] {
            return roster::desktop_skill_content_read(*live, orvik_id, catalog_id, skill_name, message_id);
        },
        std::move(reply));
}

// An absent acknowledgeFork becomes false, so a fork counts as acknowledged only when the caller
// sends true. A value that is present but not readable as a boolean fails the command instead of
// falling back to false.
void skill_content_write(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                         platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto catalog_id = read.text("catalogId");
    auto body = read.text("body");
    auto acknowledge_fork = read.optional_boolean("acknowledgeFork");
    if (auto failure = first_failure(orvik_id, catalog_id, body, acknowledge_fork))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, std::string(entry.label),
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), catalog_id = std::move(*catalog_id),
         body = std::move(*body), acknowledge = acknowledge_fork->value_or(false)] {
            return roster::desktop_skill_content_write(*live, orvik_id, catalog_id, body, acknowledge);
        },
        std::move(reply));
}

// The written size has to grow with the table, or an added row will not compile.
constexpr std::array<BuiltBody, 11> kSkills = { {
    { "desktop_skill_catalog", skill_catalog },
    { "desktop_skill_catalog_remove", skill_catalog_remove },
    { "desktop_skill_content_read", skill_content_read },
    { "desktop_skill_content_write", skill_content_write },
    { "desktop_skill_import", skill_import },
    { "desktop_skill_share", skill_share },
    { "desktop_skill_subscribe_revoke", skill_subscribe_revoke },
    { "desktop_skill_subscriptions", skill_subscriptions },
    { "desktop_skill_update_decide", skill_update_decide },
    { "desktop_skill_uninstall", skill_uninstall },
    { "desktop_skill_updates", skill_updates },
} };

}

// Points at static storage, so callers may keep the span.
std::span<BuiltBody const> skill_bodies()
{
    return kSkills;
}

}
