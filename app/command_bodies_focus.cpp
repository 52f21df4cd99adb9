#include "app/command_bodies.h"
#include "features/focus/activation.h"
#include "features/focus/owner_line.h"
#include "features/focus/owner_route.h"
#include "features/focus/task_projection.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>
#include <memory>

// The owner's side of an orvik's work over its daemon's owner routes: the
// owner line's seven requests, the task projection, the six host approval
// requests and the activation attestation.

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

constexpr std::array<BuiltBody, 14> kFocus = { {
    { "desktop_activation_attestation", activation_attestation, true },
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
