/*
 * Commands about one orvik are read into typed arguments and sent on in one of three ways. Plain
 * calls go through relay, requests whose body is a set of named members go through owner_route,
 * and the rest call a runner or the scope themselves because something has to happen between
 * reading and sending. The material scope is state shared between commands: focus_pick_materials
 * fills it, focus_multi_save copies from it and focus_forget_picked drops from it, and all three
 * must build the same key from the orvik and the optional plan.
 */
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

// The files are checked after the other arguments and before the gate, so a malformed list is
// refused without ever asking for the admission.
void owner_line_tell(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto body = read.text("body");
    auto kind = read.optional_text("kind");
    auto operation_id = read.optional_text("clientOperationId");
    if (auto failure = first_failure(orvik_id, body, kind, operation_id))
        return fail(reply, *failure);
    // A missing list, or arguments that are no object at all, become a null Json, so
    // owner_line_attachments alone decides what having no files means. The object test comes first
    // because indexing any other kind of value by key would throw.
    auto files = focus::owner_line_attachments(args.is_object() && args.contains("files") ? args["files"] : Json());
    // The attachment error says only what was wrong, so the argument and the command are put in
    // front of it here.
    if (!files)
        return fail(reply, "invalid args `files` for command `" + std::string(entry.name) + "`: " + files.error());
    // The page's operation id travels with the message; owner_line_operation_status takes an
    // argument of the same name to ask about it later.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), body = std::move(*body), kind = std::move(*kind), files = std::move(*files),
         operation_id = std::move(*operation_id)] {
            return focus::owner_line_tell_blocking(orvik_id, body, kind, files, operation_id);
        },
        std::move(reply));
}

// The reads go to relay unopened, so a bad argument is dealt with there and not in this body.
// Their order must match the parameters of the blocking function.
void owner_line_since(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), focus::owner_line_since_blocking, read.text("orvikId"),
          read.optional_integer("lastCheckAt"), read.optional_unsigned("limit"));
}

void owner_line_pending(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), focus::owner_line_pending_blocking, read.text("orvikId"),
          read.optional_unsigned("limit"));
}

// Both arguments are texts, so swapping them would still compile and would look for the note under
// the wrong orvik.
void owner_line_cancel(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), focus::owner_line_cancel_blocking, read.text("orvikId"), read.text("noteId"));
}

// Three texts in a row: their order is the only thing that tells the pending item from the choice
// made about it.
void owner_line_confirm(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), focus::owner_line_confirm_blocking, read.text("orvikId"), read.text("pendingId"),
          read.text("choice"));
}

void owner_line_operation_status(CommandHandlerInputs const&, CommandEntry const& entry, Json args,
                                 platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), focus::owner_line_operation_status_blocking, read.text("orvikId"),
          read.text("clientOperationId"));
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
    // The ids are checked here, on the calling thread, and the job gets the checked result, not
    // the page's raw list.
    auto ids = focus::task_projection_request_ids(*task_ids);
    if (!ids)
        return reply(std::unexpected(ids.error().to_json()));
    // Asked last, so a request with bad arguments or bad ids is turned away without reaching the
    // read admission.
    if (auto admitted = focus::task_projection_read_admission(); !admitted)
        return reply(std::unexpected(admitted.error().to_json()));
    // The runner carries errors as plain strings, which cannot hold the failure object. The job
    // leaves the object in this shared slot and the completion picks it up; both hold the pointer,
    // so it lives as long as either needs it.
    auto failed = std::make_shared<std::optional<Json>>();
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), ids = std::move(*ids), failed]() -> std::expected<Json, std::string> {
            // A record that cannot be found or read becomes an "unavailable" failure with the
            // record's own error inside, so both ways of failing leave through the same slot
            // below.
            auto record = daemon_link::record_for_orvik(orvik_id);
            auto snapshot = record ? focus::task_projection_from_record(*record, orvik_id, ids)
                                   : std::unexpected(focus::TaskProjectionFailure::unavailable(record.error()));
            if (snapshot)
                return std::move(*snapshot);
            *failed = snapshot.error().to_json();
            // Only marks the result as failed. The completion replaces whatever text stands here,
            // so a message written into it would never reach the page.
            return std::unexpected(std::string());
        },
        [failed, reply = std::move(reply)](platform::InvokeResult result) mutable {
            // A filled slot means the job ran and failed, and its object is sent. An empty slot
            // with a failed result means the job never got that far, and the general request
            // failure is sent instead. A success passes through untouched.
            if (!result)
                result = std::unexpected(failed->value_or(focus::TaskProjectionFailure::request_failed().to_json()));
            reply(std::move(result));
        });
}

// The owner-route commands: the orvik and the body's members read from the
// arguments, then one request on the route. A read row takes no gate; a
// Mutation row holds the device-change admission for its whole request, and
// a lost answer is only ever read back by the page, never sent again here.

// One member of a request body, named by the daemon's key.
struct Member {
    // Not owned. The callers here pass literals or namespace constants, which outlive the request.
    char const* key;
    std::optional<Json> value; // nothing: left out of the body
};

// Pairs a key with a read that may have failed, so that a command can list its body in one
// expression. The error is kept inside the result and not reported here.
template<typename T>
std::expected<Member, std::string> member(char const* key, std::expected<T, std::string> read)
{
    // The error moves on unchanged and reaches the page through with_args in owner_route.
    if (!read)
        return std::unexpected(std::move(read.error()));
    return Member { key, Json(std::move(*read)) };
}

// An optional argument that is absent is left out of the body.
template<typename T>
std::expected<Member, std::string> member(char const* key, std::expected<std::optional<T>, std::string> read)
{
    // There are three outcomes, not two. For reviewPeriodDays, a value of 30 gives a member
    // holding 30, an absent argument gives a member with no value, and a bad one gives the error.
    // Overload resolution prefers this form for optional reads because it is the more specialized;
    // without it, the other would try to wrap the optional itself.
    if (!read)
        return std::unexpected(std::move(read.error()));
    // The first star opens the expected, the second the optional inside it.
    return Member { key, *read ? std::optional<Json>(Json(std::move(**read))) : std::nullopt };
}

// Takes the orvik apart from the members because it addresses the request and is not put into the
// body. A command whose daemon also wants it in the body, such as focus_confirm, must list it
// again as a member.
template<typename... Members>
void owner_route(CommandEntry const& entry, platform::Reply reply, char const* route,
                 std::expected<std::string, std::string> orvik_id, std::expected<Members, std::string>... members)
{
    // The lambda takes opened values, so it can run only when every read succeeded. It keeps the
    // entry by reference, and the write job keeps the route as a bare pointer, so the route has to
    // be a literal or a constant.
    with_args(
        std::move(reply),
        [&entry, route](platform::Reply reply, std::string orvik_id, Members... members) {
            // Starts as an object so that a request with no members sends {} and not null. The
            // fold then adds members from left to right and skips those without a value: a focus
            // card asked for without reviewPeriodDays sends just revision_id and
            // expected_generation. A key listed twice would keep the later value.
            Json body = Json::object();
            ((members.value ? void(body[members.key] = std::move(*members.value)) : void()), ...);
            // The command's entry decides between read and write, not the function that built the
            // body. That lets one template such as focus_one_handle serve both kinds, and it means
            // a row marked with the wrong runner would send a write without the admission.
            if (entry.runner != gateway::RunnerKind::Mutation)
                return focus::focus_owner_read(std::move(orvik_id), route, std::move(body), std::move(reply));
            // The write blocks, so it goes to the mutation runner as a job that owns its body; the
            // read above is given the reply and answers by itself.
            gateway::desktop_mutation_blocking(
                entry.name, entry.label,
                [orvik_id = std::move(orvik_id), route, body = std::move(body)] {
                    return focus::focus_owner_write(orvik_id, route, body);
                },
                std::move(reply));
        },
        std::move(orvik_id), std::move(members)...);
}

// Host approvals: the application checks nothing inside a decision or a
// revocation; the page builds them and the daemon judges them.
constexpr char kHostApprovalPending[] = "/api/v1/host-approval/pending";
// The routes used as template arguments are named arrays because a string literal cannot be passed
// for a char const* template parameter.
constexpr char kHostApprovalRules[] = "/api/v1/host-approval/rules";
constexpr char kHostApprovalDecide[] = "/api/v1/host-approval/decide";
constexpr char kHostApprovalRevoke[] = "/api/v1/host-approval/revoke";

// The pending and rules listings: one page of {offset, limit}.
template<char const* route>
void host_approval_page(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // Both numbers are read in the required form, and no upper bound is put on the limit here.
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), route, read.text("orvikId"),
                member("offset", read.unsigned_integer("offset")), member("limit", read.unsigned_integer("limit")));
}

// Continues from a sequence number and not from an offset. The number is read as signed, unlike
// the afterSeq of focus_multi_history, which is read as unsigned.
void host_approval_audit(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), "/api/v1/host-approval/audit", read.text("orvikId"),
                member("after_sequence", read.integer("afterSequence")),
                member("limit", read.unsigned_integer("limit")));
}

// Decide and revoke: {action_id, <key>} with the page's record unchanged.
template<char const* route, char const* key>
void host_approval_write(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // The one key names both the page's argument and the body's member, so this template fits only
    // where the two are spelled alike, as "decision" and "rule" are. The value is taken as
    // whatever Json the page sent, with no check of its shape.
    owner_route(entry, std::move(reply), route, read.text("orvikId"), member("action_id", read.text("actionId")),
                member(key, read.value(key)));
}

constexpr char kDecisionKey[] = "decision";
constexpr char kRuleKey[] = "rule";

// Every failure inside is a verdict; only a dead worker fails the command.
void activation_attestation(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // The lambda only gathers four separate arguments into the single request that the blocking
    // call takes. The braces fill it by position, so the order of the parameters matters here too.
    relay(
        entry, std::move(reply),
        [](std::string const& orvik_id, std::string const& task_id, std::optional<std::int64_t> created,
           std::optional<std::string> const& expected) -> std::expected<Json, std::string> {
            return focus::activation_attestation_blocking({ orvik_id, task_id, created, expected });
        },
        read.text("orvikId"), read.text("taskId"), read.optional_integer("taskCreatedAt"),
        read.optional_text("expectedRuntimeInstance"));
}

// Focus. Every handle a write echoes back (refs, generations, digests) goes
// into the body as the page gave it: the daemon refuses anything not its own.

void focus_card(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // The review period is the one optional member: left out by the page, it is left out of the
    // body, so the daemon sees no key at all and not a null.
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), "/api/v1/focus/card", read.text("orvikId"),
                member("revision_id", read.text("revisionId")),
                member("expected_generation", read.unsigned_integer("expectedGeneration")),
                member("review_period_days", read.optional_unsigned("reviewPeriodDays")));
}

void focus_confirm(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // The orvikId is read twice on purpose: the first addresses the request, the second goes into
    // the body beside the other handles being confirmed. Both come from the same argument and
    // cannot differ.
    owner_route(entry, std::move(reply), "/api/v1/focus/confirm", read.text("orvikId"),
                member("card_ref", read.text("cardRef")), member("orvik_id", read.text("orvikId")),
                member("focus_id", read.text("focusId")), member("revision_id", read.text("revisionId")),
                member("arrangement_digest", read.text("arrangementDigest")),
                member("expected_generation", read.unsigned_integer("expectedGeneration")),
                member("expected_revocation_generation", read.unsigned_integer("expectedRevocationGeneration")));
}

// Sends an authorization id with the two generations the page last saw. All three are required, so
// a page that lacks one is refused before any request is made.
void focus_activate(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), "/api/v1/focus/activate", read.text("orvikId"),
                member("authorization_id", read.text("authorizationId")),
                member("expected_generation", read.unsigned_integer("expectedGeneration")),
                member("expected_revocation_generation", read.unsigned_integer("expectedRevocationGeneration")));
}

// A request whose body is one handle: {<key>: <argument>}.
template<char const* route, char const* argument, char const* key>
void focus_one_handle(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // Argument and key are separate parameters because the page writes names in camel case and the
    // daemon in snake case: a cardRef of "c1" is sent as {"card_ref": "c1"}.
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), route, read.text("orvikId"), member(key, read.text(argument)));
}

constexpr char kFocusDeny[] = "/api/v1/focus/deny";
constexpr char kFocusRunAcknowledge[] = "/api/v1/focus/run-acknowledge";
constexpr char kFocusCardPreview[] = "/api/v1/focus/card-preview";
constexpr char kFocusMultiDetails[] = "/api/v1/focus/multi/details";
constexpr char kHostApprovalDetails[] = "/api/v1/host-approval/details";
// Each handle has a pair of names, the page's argument and then the daemon's key. Both are plain
// char arrays, so a pair given to the template in the wrong order would still compile.
constexpr char kCardRefArg[] = "cardRef";
constexpr char kCardRefKey[] = "card_ref";
constexpr char kRunRefArg[] = "runRef";
constexpr char kRunRefKey[] = "run_ref";
constexpr char kFocusRefArg[] = "focusRef";
constexpr char kFocusRefKey[] = "focus_ref";
constexpr char kRequestRefArg[] = "requestRef";
constexpr char kRequestRefKey[] = "request_ref";

// Builds its body by hand because the cursor has to be present even when the page gave none, and
// member would leave it out. It also calls the read directly, so the entry's runner has no say
// here as it does in owner_route.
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
    // A first page with a limit of 20 and no archived plans is sent as {"include_archived": false,
    // "after": null, "limit": 20}.
    body["after"] = *after ? Json(**after) : Json(nullptr);
    body["limit"] = *limit;
    focus::focus_owner_read(std::move(*orvik_id), "/api/v1/focus/multi/list", std::move(body), std::move(reply));
}

// Continues from the last sequence number the page holds for this plan; the cursor is required
// here, unlike the one in focus_multi_list.
void focus_multi_history(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), "/api/v1/focus/multi/history", read.text("orvikId"),
                member("focus_ref", read.text("focusRef")), member("after_seq", read.unsigned_integer("afterSeq")),
                member("limit", read.unsigned_integer("limit")));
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
    // Must come before the request below, which moves the orvik and the plan out of the arguments
    // that make up this key. Since it is a copy, picking or forgetting files while the save waits
    // at the gate does not change what this save is judged by.
    auto picked = focus::focus_material_scope().picked_for(focus::focus_material_key(*orvik_id, *focus_ref));
    // The request is filled by position: orvik, plan, expected generation, revision. The picks
    // stay beside it and not in it, because they come from the application's own scope and not
    // from the page.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [request = focus::FocusSaveRequest { std::move(*orvik_id), std::move(*focus_ref), *generation,
                                             std::move(*revision) },
         picked = std::move(picked)] { return focus::focus_multi_save_blocking(request, picked); },
        std::move(reply));
}

// The intent is passed on as plain text; no list of known intents is kept here, so an unknown one
// is for the daemon to refuse.
void focus_multi_control(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), "/api/v1/focus/multi/control", read.text("orvikId"),
                member("focus_ref", read.text("focusRef")),
                member("expected_generation", read.unsigned_integer("expectedGeneration")),
                member("intent", read.text("intent")));
}

void focus_multi_archive(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    owner_route(entry, std::move(reply), "/api/v1/focus/multi/archive", read.text("orvikId"),
                member("focus_ref", read.text("focusRef")),
                member("expected_generation", read.unsigned_integer("expectedGeneration")));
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
    // The picker is opened in the capture, on the calling thread, before the job exists; the job
    // then blocks on the future until the owner has answered. If the picker fails or there are no
    // dialogs, the promise is dropped unanswered and examine_picked_files turns that into an
    // error. The lambda is mutable because the future is moved out of it.
    gateway::desktop_blocking(
        entry.label,
        [channel = show_files_picker(inputs, "Choose reference files for this Focus"),
         key = focus::focus_material_key(*orvik_id, *focus_ref)]() mutable -> std::expected<Json, std::string> {
            auto rows = examine_picked_files(std::move(channel));
            if (!rows)
                return std::unexpected(rows.error());
            // Reached only after a successful answer, so a failed picker leaves the scope alone.
            // The picks are remembered before the page hears of them, so a save sent upon this
            // reply finds them.
            focus::focus_material_scope().remember(key, *rows);
            // An explicit array, so that no picks answer as [] and not as null.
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
    // Done on the calling thread with no runner. The key must be built just as
    // focus_pick_materials builds it, with an absent focusRef passed on as absent, or the picks
    // would stay behind.
    focus::focus_material_scope().forget(focus::focus_material_key(*orvik_id, *focus_ref));
    // The answer is a null whether or not anything had been remembered, so the page cannot tell
    // the two apart.
    reply(Json(nullptr));
}

// Ties each command name to its body, in name order. The count is written out, so adding a row
// means raising it too; a surplus row does not compile. For the templates, the route and the names
// given here are all that sets one command apart from another.
constexpr std::array<BuiltBody, 28> kFocus = { {
    { "desktop_activation_attestation", activation_attestation },
    { "desktop_focus_activate", focus_activate },
    { "desktop_focus_card", focus_card },
    { "desktop_focus_card_preview", focus_one_handle<kFocusCardPreview, kCardRefArg, kCardRefKey> },
    { "desktop_focus_confirm", focus_confirm },
    { "desktop_focus_deny", focus_one_handle<kFocusDeny, kCardRefArg, kCardRefKey> },
    { "desktop_focus_forget_picked", focus_forget_picked },
    { "desktop_focus_multi_archive", focus_multi_archive },
    { "desktop_focus_multi_control", focus_multi_control },
    { "desktop_focus_multi_details", focus_one_handle<kFocusMultiDetails, kFocusRefArg, kFocusRefKey> },
    { "desktop_focus_multi_history", focus_multi_history },
    { "desktop_focus_multi_list", focus_multi_list },
    { "desktop_focus_multi_save", focus_multi_save },
    { "desktop_focus_pick_materials", focus_pick_materials },
    { "desktop_focus_run_acknowledge", focus_one_handle<kFocusRunAcknowledge, kRunRefArg, kRunRefKey> },
    { "desktop_host_approval_audit", host_approval_audit },
    { "desktop_host_approval_decide", host_approval_write<kHostApprovalDecide, kDecisionKey> },
    { "desktop_host_approval_details", focus_one_handle<kHostApprovalDetails, kRequestRefArg, kRequestRefKey> },
    { "desktop_host_approval_pending", host_approval_page<kHostApprovalPending> },
    { "desktop_host_approval_revoke", host_approval_write<kHostApprovalRevoke, kRuleKey> },
    { "desktop_host_approval_rules", host_approval_page<kHostApprovalRules> },
    { "desktop_owner_line_cancel", owner_line_cancel },
    { "desktop_owner_line_confirm", owner_line_confirm },
    { "desktop_owner_line_operation_status", owner_line_operation_status },
    { "desktop_owner_line_pending", owner_line_pending },
    { "desktop_owner_line_since", owner_line_since },
    { "desktop_owner_line_tell", owner_line_tell },
    { "desktop_owner_task_projection", owner_task_projection },
} };

}

// The span points into a constant with static storage, so the caller may keep it.
std::span<BuiltBody const> focus_bodies() { return kFocus; }

}
