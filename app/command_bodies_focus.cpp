#include "app/command_bodies.h"
#include "features/focus/activation.h"
#include "features/focus/focus_plans.h"
#include "features/focus/owner_line.h"
#include "features/focus/owner_route.h"
#include "features/focus/task_projection.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>
#include <memory>

// The owner's side of an orvik's work over its daemon's owner routes: the
// owner line's seven requests, the task projection, the six host approval
// requests, the activation attestation, and Focus: its card, its plans and
// the reference files picked for them.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace focus = features::focus;

void owner_line_tell(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto body = read.text("body");
    auto kind = read.optional_text("kind");
    auto operation_id = read.optional_text("clientOperationId");
    if (auto failure = first_failure(orvik_id, body, kind, operation_id))
        return fail(reply, *failure);
    auto files = focus::owner_line_attachments(args.is_object() && args.contains("files") ? args["files"] : Json());
    if (!files)
        return fail(reply, "invalid args `files` for command `" + std::string(entry.name) + "`: " + files.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), body = std::move(*body), kind = std::move(*kind), files = std::move(*files),
         operation_id = std::move(*operation_id)] {
            return focus::owner_line_tell_blocking(orvik_id, body, kind, files, operation_id);
        },
        std::move(reply));
}

void owner_line_since(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto last_check_at = read.optional_integer("lastCheckAt");
    auto limit = read.optional_unsigned("limit");
    if (auto failure = first_failure(orvik_id, last_check_at, limit))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), last_check_at = *last_check_at, limit = *limit] {
            return focus::owner_line_since_blocking(orvik_id, last_check_at, limit);
        },
        std::move(reply));
}

void owner_line_pending(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto limit = read.optional_unsigned("limit");
    if (auto failure = first_failure(orvik_id, limit))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), limit = *limit] { return focus::owner_line_pending_blocking(orvik_id, limit); },
        std::move(reply));
}

void owner_line_cancel(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto note_id = read.text("noteId");
    if (auto failure = first_failure(orvik_id, note_id))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), note_id = std::move(*note_id)] {
            return focus::owner_line_cancel_blocking(orvik_id, note_id);
        },
        std::move(reply));
}

void owner_line_confirm(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto pending_id = read.text("pendingId");
    auto choice = read.text("choice");
    if (auto failure = first_failure(orvik_id, pending_id, choice))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), pending_id = std::move(*pending_id), choice = std::move(*choice)] {
            return focus::owner_line_confirm_blocking(orvik_id, pending_id, choice);
        },
        std::move(reply));
}

void owner_line_operation_status(CommandHandlerInputs const&, CommandEntry const& entry, Json args,
                                 platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto operation_id = read.text("clientOperationId");
    if (auto failure = first_failure(orvik_id, operation_id))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), operation_id = std::move(*operation_id)] {
            return focus::owner_line_operation_status_blocking(orvik_id, operation_id);
        },
        std::move(reply));
}

// Rejects with a TaskProjectionFailure object, never a plain text; a work
// that died is the same "could not be checked" failure.
void owner_task_projection(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto task_ids = read.texts("taskIds");
    if (auto failure = first_failure(orvik_id, task_ids))
        return fail(reply, *failure);
    auto ids = focus::task_projection_request_ids(*task_ids);
    if (!ids)
        return reply(std::unexpected(ids.error().to_json()));
    if (auto admitted = focus::task_projection_read_admission(); !admitted)
        return reply(std::unexpected(admitted.error().to_json()));
    auto failed = std::make_shared<std::optional<Json>>();
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), ids = std::move(*ids), failed]() -> std::expected<Json, std::string> {
            auto record = daemon_link::record_for_orvik(orvik_id);
            auto snapshot = record ? focus::task_projection_from_record(*record, orvik_id, ids)
                                   : std::unexpected(focus::TaskProjectionFailure::unavailable(record.error()));
            if (snapshot)
                return std::move(*snapshot);
            *failed = snapshot.error().to_json();
            return std::unexpected(std::string());
        },
        [failed, reply = std::move(reply)](platform::InvokeResult result) mutable {
            if (!result)
                result = std::unexpected(failed->value_or(focus::TaskProjectionFailure::request_failed().to_json()));
            reply(std::move(result));
        });
}

// Host approvals: the application checks nothing inside a decision or a
// revocation; the page builds them and the daemon judges them.
constexpr char kHostApprovalPending[] = "/api/v1/host-approval/pending";
constexpr char kHostApprovalRules[] = "/api/v1/host-approval/rules";
constexpr char kHostApprovalDecide[] = "/api/v1/host-approval/decide";
constexpr char kHostApprovalRevoke[] = "/api/v1/host-approval/revoke";

// The pending and rules listings: one page of {offset, limit}.
template<char const* route>
void host_approval_page(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto offset = read.unsigned_integer("offset");
    auto limit = read.unsigned_integer("limit");
    if (auto failure = first_failure(orvik_id, offset, limit))
        return fail(reply, *failure);
    Json body = Json::object();
    body["offset"] = *offset;
    body["limit"] = *limit;
    focus::focus_owner_read(std::move(*orvik_id), route, std::move(body), std::move(reply));
}

void host_approval_details(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto request_ref = read.text("requestRef");
    if (auto failure = first_failure(orvik_id, request_ref))
        return fail(reply, *failure);
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/host-approval/details",
                            Json { { "request_ref", std::move(*request_ref) } }, std::move(reply));
}

void host_approval_audit(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto after = read.integer("afterSequence");
    auto limit = read.unsigned_integer("limit");
    if (auto failure = first_failure(orvik_id, after, limit))
        return fail(reply, *failure);
    Json body = Json::object();
    body["after_sequence"] = *after;
    body["limit"] = *limit;
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/host-approval/audit", std::move(body), std::move(reply));
}

// Decide and revoke: {action_id, <key>} with the page's record unchanged,
// sent under the device-change admission.
template<char const* route, char const* key>
void host_approval_write(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto action_id = read.text("actionId");
    auto record = read.value(key);
    if (auto failure = first_failure(orvik_id, action_id, record))
        return fail(reply, *failure);
    Json body = Json::object();
    body["action_id"] = std::move(*action_id);
    body[key] = std::move(*record);
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), body = std::move(body)] {
            return focus::focus_owner_write(orvik_id, route, body);
        },
        std::move(reply));
}

constexpr char kDecisionKey[] = "decision";
constexpr char kRuleKey[] = "rule";

// Every failure inside is a verdict; only a dead worker fails the command.
void activation_attestation(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto task_id = read.text("taskId");
    auto created = read.optional_integer("taskCreatedAt");
    auto expected = read.optional_text("expectedRuntimeInstance");
    if (auto failure = first_failure(orvik_id, task_id, created, expected))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [request = focus::ActivationRequest { std::move(*orvik_id), std::move(*task_id), *created,
                                              std::move(*expected) }]() -> std::expected<Json, std::string> {
            return focus::activation_attestation_blocking(request);
        },
        std::move(reply));
}

// Focus. Every handle a write echoes back (refs, generations, digests) goes
// into the body as the page gave it: the daemon refuses anything not its own.
// Writes hold the device-change admission for their whole request; a lost
// answer is only ever read back by the page, never sent again here.

void focus_write(CommandEntry const& entry, std::string orvik_id, char const* route, Json body, platform::Reply reply)
{
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(orvik_id), route, body = std::move(body)] {
            return focus::focus_owner_write(orvik_id, route, body);
        },
        std::move(reply));
}

void focus_card(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto revision_id = read.text("revisionId");
    auto generation = read.unsigned_integer("expectedGeneration");
    auto review_days = read.optional_unsigned("reviewPeriodDays");
    if (auto failure = first_failure(orvik_id, revision_id, generation, review_days))
        return fail(reply, *failure);
    Json body = Json::object();
    body["revision_id"] = std::move(*revision_id);
    body["expected_generation"] = *generation;
    if (*review_days)
        body["review_period_days"] = **review_days;
    focus_write(entry, std::move(*orvik_id), "/api/v1/focus/card", std::move(body), std::move(reply));
}

void focus_confirm(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto card_ref = read.text("cardRef");
    auto focus_id = read.text("focusId");
    auto revision_id = read.text("revisionId");
    auto digest = read.text("arrangementDigest");
    auto generation = read.unsigned_integer("expectedGeneration");
    auto revocation = read.unsigned_integer("expectedRevocationGeneration");
    if (auto failure = first_failure(orvik_id, card_ref, focus_id, revision_id, digest, generation, revocation))
        return fail(reply, *failure);
    Json body = Json::object();
    body["card_ref"] = std::move(*card_ref);
    body["orvik_id"] = *orvik_id;
    body["focus_id"] = std::move(*focus_id);
    body["revision_id"] = std::move(*revision_id);
    body["arrangement_digest"] = std::move(*digest);
    body["expected_generation"] = *generation;
    body["expected_revocation_generation"] = *revocation;
    focus_write(entry, std::move(*orvik_id), "/api/v1/focus/confirm", std::move(body), std::move(reply));
}

void focus_activate(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto authorization_id = read.text("authorizationId");
    auto generation = read.unsigned_integer("expectedGeneration");
    auto revocation = read.unsigned_integer("expectedRevocationGeneration");
    if (auto failure = first_failure(orvik_id, authorization_id, generation, revocation))
        return fail(reply, *failure);
    Json body = Json::object();
    body["authorization_id"] = std::move(*authorization_id);
    body["expected_generation"] = *generation;
    body["expected_revocation_generation"] = *revocation;
    focus_write(entry, std::move(*orvik_id), "/api/v1/focus/activate", std::move(body), std::move(reply));
}

// A write whose body is one handle: {<key>: <argument>}.
template<char const* route, char const* argument, char const* key>
void focus_one_handle_write(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto handle = read.text(argument);
    if (auto failure = first_failure(orvik_id, handle))
        return fail(reply, *failure);
    focus_write(entry, std::move(*orvik_id), route, Json { { key, std::move(*handle) } }, std::move(reply));
}

constexpr char kFocusDeny[] = "/api/v1/focus/deny";
constexpr char kFocusRunAcknowledge[] = "/api/v1/focus/run-acknowledge";
constexpr char kCardRefArg[] = "cardRef";
constexpr char kCardRefKey[] = "card_ref";
constexpr char kRunRefArg[] = "runRef";
constexpr char kRunRefKey[] = "run_ref";

void focus_card_preview(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto card_ref = read.text("cardRef");
    if (auto failure = first_failure(orvik_id, card_ref))
        return fail(reply, *failure);
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/focus/card-preview",
                            Json { { "card_ref", std::move(*card_ref) } }, std::move(reply));
}

void focus_multi_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto limit = read.unsigned_integer("limit");
    auto archived = read.boolean("includeArchived");
    auto after = read.optional_text("after");
    if (auto failure = first_failure(orvik_id, limit, archived, after))
        return fail(reply, *failure);
    Json body = Json::object();
    body["include_archived"] = *archived;
    body["after"] = *after ? Json(**after) : Json(nullptr);
    body["limit"] = *limit;
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/focus/multi/list", std::move(body), std::move(reply));
}

void focus_multi_details(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.text("focusRef");
    if (auto failure = first_failure(orvik_id, focus_ref))
        return fail(reply, *failure);
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/focus/multi/details",
                            Json { { "focus_ref", std::move(*focus_ref) } }, std::move(reply));
}

void focus_multi_history(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.text("focusRef");
    auto after = read.unsigned_integer("afterSeq");
    auto limit = read.unsigned_integer("limit");
    if (auto failure = first_failure(orvik_id, focus_ref, after, limit))
        return fail(reply, *failure);
    Json body = Json::object();
    body["focus_ref"] = std::move(*focus_ref);
    body["after_seq"] = *after;
    body["limit"] = *limit;
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/focus/multi/history", std::move(body), std::move(reply));
}

// The picks are copied before the gate; the materials rule and the save run
// under the admission.
void focus_multi_save(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.optional_text("focusRef");
    auto generation = read.optional_unsigned("expectedGeneration");
    auto revision = read.value("revision");
    if (auto failure = first_failure(orvik_id, focus_ref, generation, revision))
        return fail(reply, *failure);
    auto picked = focus::focus_material_scope().picked_for(focus::focus_material_key(*orvik_id, *focus_ref));
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [request = focus::FocusSaveRequest { std::move(*orvik_id), std::move(*focus_ref), *generation,
                                             std::move(*revision) },
         picked = std::move(picked)] { return focus::focus_multi_save_blocking(request, picked); },
        std::move(reply));
}

void focus_multi_control(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.text("focusRef");
    auto generation = read.unsigned_integer("expectedGeneration");
    auto intent = read.text("intent");
    if (auto failure = first_failure(orvik_id, focus_ref, generation, intent))
        return fail(reply, *failure);
    Json body = Json::object();
    body["focus_ref"] = std::move(*focus_ref);
    body["expected_generation"] = *generation;
    body["intent"] = std::move(*intent);
    focus_write(entry, std::move(*orvik_id), "/api/v1/focus/multi/control", std::move(body), std::move(reply));
}

void focus_multi_archive(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.text("focusRef");
    auto generation = read.unsigned_integer("expectedGeneration");
    if (auto failure = first_failure(orvik_id, focus_ref, generation))
        return fail(reply, *failure);
    Json body = Json::object();
    body["focus_ref"] = std::move(*focus_ref);
    body["expected_generation"] = *generation;
    focus_write(entry, std::move(*orvik_id), "/api/v1/focus/multi/archive", std::move(body), std::move(reply));
}

// The owner's own picks are remembered for this orvik and plan; a dismissed
// picker answers no items and leaves earlier picks as they were.
void focus_pick_materials(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                          platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.optional_text("focusRef");
    if (auto failure = first_failure(orvik_id, focus_ref))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [channel = show_files_picker(inputs, "Choose reference files for this Focus"),
         key = focus::focus_material_key(*orvik_id, *focus_ref)]() mutable -> std::expected<Json, std::string> {
            auto rows = examine_picked_files(std::move(channel));
            if (!rows)
                return std::unexpected(rows.error());
            focus::focus_material_scope().remember(key, *rows);
            auto answer = Json::array();
            for (auto const& row : *rows)
                answer.push_back(focus::dropped_path_json(row));
            return answer;
        },
        std::move(reply));
}

void focus_forget_picked(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto focus_ref = read.optional_text("focusRef");
    if (auto failure = first_failure(orvik_id, focus_ref))
        return fail(reply, *failure);
    focus::focus_material_scope().forget(focus::focus_material_key(*orvik_id, *focus_ref));
    reply(Json(nullptr));
}

constexpr std::array<BuiltBody, 28> kFocus = { {
    { "desktop_activation_attestation", activation_attestation, true },
    { "desktop_focus_activate", focus_activate, true },
    { "desktop_focus_card", focus_card, true },
    { "desktop_focus_card_preview", focus_card_preview, true },
    { "desktop_focus_confirm", focus_confirm, true },
    { "desktop_focus_deny", focus_one_handle_write<kFocusDeny, kCardRefArg, kCardRefKey>, true },
    { "desktop_focus_forget_picked", focus_forget_picked, true },
    { "desktop_focus_multi_archive", focus_multi_archive, true },
    { "desktop_focus_multi_control", focus_multi_control, true },
    { "desktop_focus_multi_details", focus_multi_details, true },
    { "desktop_focus_multi_history", focus_multi_history, true },
    { "desktop_focus_multi_list", focus_multi_list, true },
    { "desktop_focus_multi_save", focus_multi_save, true },
    { "desktop_focus_pick_materials", focus_pick_materials, true },
    { "desktop_focus_run_acknowledge", focus_one_handle_write<kFocusRunAcknowledge, kRunRefArg, kRunRefKey>, true },
    { "desktop_host_approval_audit", host_approval_audit, true },
    { "desktop_host_approval_decide", host_approval_write<kHostApprovalDecide, kDecisionKey>, true },
    { "desktop_host_approval_details", host_approval_details, true },
    { "desktop_host_approval_pending", host_approval_page<kHostApprovalPending>, true },
    { "desktop_host_approval_revoke", host_approval_write<kHostApprovalRevoke, kRuleKey>, true },
    { "desktop_host_approval_rules", host_approval_page<kHostApprovalRules>, true },
    { "desktop_owner_line_cancel", owner_line_cancel, true },
    { "desktop_owner_line_confirm", owner_line_confirm, true },
    { "desktop_owner_line_operation_status", owner_line_operation_status, true },
    { "desktop_owner_line_pending", owner_line_pending, true },
    { "desktop_owner_line_since", owner_line_since, true },
    { "desktop_owner_line_tell", owner_line_tell, true },
    { "desktop_owner_task_projection", owner_task_projection, true },
} };

}

std::span<BuiltBody const> focus_bodies() { return kFocus; }

}
