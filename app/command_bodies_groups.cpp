/*
 * Decodes JSON requests about group rooms, messages, invitations, leaving and disbanding, and
 * passes them to features::groups with a pointer to the shared projection. Decoding has two
 * styles: take fills locals one at a time, and read_texts builds on it for a fixed row of required
 * texts. The leave and disband commands then go out through run_surface, the others through
 * run_group_work. In both styles a failed argument is answered at once and no work starts. The
 * table at the end maps command names to handlers for group_bodies.
 */
#include "app/command_bodies.h"
#include "app/group_work_runner.h"
#include "features/groups/group_create.h"
#include "features/groups/group_disband.h"
#include "features/groups/group_invite_decide.h"
#include "features/groups/group_leave.h"
#include "features/groups/group_metadata.h"
#include "features/groups/group_frame.h"
#include "features/groups/group_history.h"
#include "features/groups/group_rooms.h"
#include "features/groups/group_send.h"
#include "daemon_link/projection_state.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The group commands: each decodes its arguments in order, passes the gate
// of its class and runs its work on the blocking pool under its own worker
// label, the catalogue's.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
using gateway::RunnerKind;
namespace groups = features::groups;


// Reads one argument into `into`; the first failure is kept.
template<typename T>
bool take(std::expected<T, std::string> read, T& into, std::string& failure)
{
    // On failure `into` keeps its old value and only the message moves across. The bool result
    // lets callers chain reads with ||, which stops at the first failure: if orvikId fails,
    // groupId is not read at all and cannot overwrite the message.
    if (!read) {
        failure = std::move(read.error());
        return false;
    }
    into = std::move(*read);
    return true;
}

void group_list(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    std::string orvik_id, failure;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure))
        return fail(reply, failure);
    // The closure can outlive this call, so the id travels inside it as a copy, while live is a
    // bare pointer and relies on the projection staying alive until the work ends.
    run_group_work(entry,
             [live = &inputs.projection, orvik_id] { return groups::group_list(*live, orvik_id); }, std::move(reply));
}

// The room reads that take an orvik and a room and nothing else.
template<std::expected<Json, std::string> (*work)(daemon_link::ProjectionLive&, std::string const&,
                                                  std::string const&)>
void room_read(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // `work` is a template argument, so the closure uses it without capturing it, and each
    // instantiation is an ordinary function whose address fits the table. A room function can be
    // plugged in only if it has the signature named in the template header.
    std::string orvik_id, group_id, failure;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure) || !take(read.text("groupId"), group_id, failure))
        return fail(reply, failure);
    run_group_work(entry,
             [live = &inputs.projection, orvik_id, group_id] { return work(*live, orvik_id, group_id); },
             std::move(reply));
}

// limit and cursor are declared as optionals because take needs the exact type the reader returns.
// Absence is a successful read of an empty optional. No default page size or starting point is
// filled in here, so group_history receives the absence as such.
void group_history(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    std::string orvik_id, group_id, failure;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> cursor;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure) || !take(read.text("groupId"), group_id, failure)
        || !take(read.optional_unsigned("limit"), limit, failure) || !take(read.optional_text("cursor"), cursor, failure))
        return fail(reply, failure);
    run_group_work(entry,
             [live = &inputs.projection, orvik_id, group_id, limit, cursor] {
                 return groups::group_history(*live, orvik_id, group_id, limit, cursor);
             },
             std::move(reply));
}

// Both ids are optional and are not checked against each other. A request with orvikId alone
// decodes, and group_broadcast_status then gets two empty optionals.
void group_broadcast_status(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    std::string orvik_id, failure;
    std::optional<std::string> broadcast_id, group_id;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure) || !take(read.optional_text("broadcastId"), broadcast_id, failure)
        || !take(read.optional_text("groupId"), group_id, failure))
        return fail(reply, failure);
    run_group_work(entry,
             [live = &inputs.projection, orvik_id, broadcast_id, group_id] {
                 return groups::group_broadcast_status(*live, orvik_id, broadcast_id, group_id);
             },
             std::move(reply));
}

void group_send(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    std::string orvik_id, group_id, body, failure;
    std::optional<std::vector<std::string>> targets;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure) || !take(read.text("groupId"), group_id, failure)
        || !take(read.text("body"), body, failure) || !take(read.optional_texts("mentionTargets"), targets, failure))
        return fail(reply, failure);
    // value_or flattens an absent mentionTargets into an empty vector, so a request without the
    // field and one with an empty list look the same to group_send. The init capture reuses the
    // name targets for the plain vector in place of the optional.
    run_group_work(entry,
             [live = &inputs.projection, orvik_id, group_id, body, targets = targets.value_or(std::vector<std::string> {})] {
                 return groups::group_send(*live, orvik_id, group_id, body, targets);
             },
             std::move(reply));
}

// An absent description is handed on as an empty optional, not flattened as the mention targets of
// group_send are, so group_create can still see that none was given.
void group_create(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    std::string orvik_id, name, failure;
    std::optional<std::string> description;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure) || !take(read.text("name"), name, failure)
        || !take(read.optional_text("description"), description, failure))
        return fail(reply, failure);
    run_group_work(entry,
             [live = &inputs.projection, orvik_id, name, description] {
                 return groups::group_create(*live, orvik_id, name, description);
             },
             std::move(reply));
}

// The order of the reads decides which message the caller gets: with both groupId and contactId
// bad, the answer is about groupId.
void group_invite(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    std::string orvik_id, group_id, contact_id, failure;
    CommandArgs read(entry.name, args);
    if (!take(read.text("orvikId"), orvik_id, failure) || !take(read.text("groupId"), group_id, failure)
        || !take(read.text("contactId"), contact_id, failure))
        return fail(reply, failure);
    run_group_work(entry,
             [live = &inputs.projection, orvik_id, group_id, contact_id] {
                 return groups::group_invite(*live, orvik_id, group_id, contact_id);
             },
             std::move(reply));
}

// The orvik actions and settling turns answer a RuntimeSurfaceError; the
// runner of the catalogue's class takes the gate, the hook goes first.
template<typename Work>
void run_surface(CommandEntry const& entry, Work work, platform::Reply reply)
{
    // The label is taken into a local because entry is only a reference, and the closure below may
    // run after this function has returned.
    auto label = entry.label;
    // The return type is written out so that both runners receive the same std::expected with
    // RuntimeSurfaceError. mutable allows the stored work to be called even if its call operator
    // is not const.
    auto started = [label, work = std::move(work)]() mutable -> std::expected<Json, gateway::RuntimeSurfaceError> {
        groups::group_work_started(label);
        return work();
    };
    // AcquiringMutation is the only kind tested, and each other kind goes to the settling runner.
    // Before routing a new command through here, make sure its catalogue entry has one of these
    // two kinds.
    if (entry.runner == RunnerKind::AcquiringMutation)
        gateway::desktop_acquiring_mutation_blocking(entry.name, label, std::move(started), std::move(reply));
    else
        gateway::desktop_settling_mutation_blocking(entry.name, label, std::move(started), std::move(reply));
}

// Reads the named texts in order; the first failure is answered.
template<std::size_t N>
std::optional<std::array<std::string, N>> read_texts(CommandEntry const& entry, Json const& args,
                                                     std::array<char const*, N> keys, platform::Reply& reply)
{
    // reply comes in by reference because it has two possible users: on failure it is answered
    // here, and on success the caller still has to move it into a runner. An empty result
    // therefore means the request has already been answered, and the handler must return without
    // using reply again.
    std::array<std::string, N> values;
    std::string failure;
    CommandArgs read(entry.name, args);
    // values[i] belongs to keys[i]. N is given explicitly at the call, as a braced list cannot
    // deduce it, and it has to agree with the list: N = 3 with two keys would leave a null third
    // key, while three keys with N = 2 do not compile.
    for (std::size_t i = 0; i < N; ++i)
        if (!take(read.text(keys[i]), values[i], failure)) {
            fail(reply, failure);
            return std::nullopt;
        }
    return values;
}

// v follows the key list by position: v[0] is orvikId, v[1] is groupId. The entries are all
// strings, so reordering the keys would still compile and silently swap the arguments of the work.
void group_leave_preview(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto v = read_texts<2>(entry, args, { "orvikId", "groupId" }, reply);
    if (!v)
        return;
    run_surface(entry, [live = &inputs.projection, v = *v] { return groups::group_leave_preview(*live, v[0], v[1]); },
                std::move(reply));
}

// The caller has to send pendingConfirmationId itself. Nothing in this handler or in
// group_leave_preview keeps the id between the two commands.
void group_leave_request(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto v = read_texts<3>(entry, args, { "orvikId", "groupId", "pendingConfirmationId" }, reply);
    if (!v)
        return;
    run_surface(entry,
                [live = &inputs.projection, v = *v] { return groups::group_leave_request(*live, v[0], v[1], v[2]); },
                std::move(reply));
}

void group_disband_preview(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                           platform::Reply reply)
{
    auto v = read_texts<2>(entry, args, { "orvikId", "groupId" }, reply);
    if (!v)
        return;
    run_surface(entry, [live = &inputs.projection, v = *v] { return groups::group_disband_preview(*live, v[0], v[1]); },
                std::move(reply));
}

// No groupId is read, so the positions differ from group_leave_request: v[1] is the confirmation
// id here and v[2] the choice. The choice is passed on as text, without a test of its accepted
// values at this level.
void group_disband_confirm(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                           platform::Reply reply)
{
    auto v = read_texts<3>(entry, args, { "orvikId", "pendingConfirmationId", "choice" }, reply);
    if (!v)
        return;
    run_surface(entry,
                [live = &inputs.projection, v = *v] { return groups::group_disband_confirm(*live, v[0], v[1], v[2]); },
                std::move(reply));
}

// Decodes with read_texts as the leave and disband commands do, but goes out through
// run_group_work, so the choice of runner in run_surface does not apply. The decision text is
// passed on as sent.
void group_invite_decide(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto v = read_texts<3>(entry, args, { "orvikId", "groupId", "decision" }, reply);
    if (!v)
        return;
    run_group_work(entry,
             [live = &inputs.projection, v = *v] { return groups::group_invite_decide(*live, v[0], v[1], v[2]); },
             std::move(reply));
}

// Decoding has two stages: read_texts settles the three strings, then arguments is read as a JSON
// value instead of a text. A request that fails on both toolName and arguments is thus answered
// for toolName.
void group_metadata_update(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                           platform::Reply reply)
{
    auto v = read_texts<3>(entry, args, { "orvikId", "groupId", "toolName" }, reply);
    if (!v)
        return;
    // args is still intact, since read_texts took it by const reference, so a second CommandArgs
    // can read from it. reply has not been moved yet either and can carry a failure of this stage.
    Json arguments;
    std::string failure;
    if (!take(CommandArgs(entry.name, args).value("arguments"), arguments, failure))
        return fail(reply, failure);
    // arguments is moved because nothing here reads it afterwards. The tool name and its arguments
    // are not checked against each other before the work runs.
    run_group_work(entry,
             [live = &inputs.projection, v = *v, arguments = std::move(arguments)] {
                 return groups::group_metadata_update(*live, v[0], v[1], v[2], arguments);
             },
             std::move(reply));
}

// The members and settings rows are two instantiations of room_read and share its decoding, so a
// change there affects both. Keep the count equal to the number of rows, and the rows in order of
// the name.
constexpr std::array<BuiltBody, 14> kGroups = { {
    { "desktop_group_broadcast_status", group_broadcast_status },
    { "desktop_group_create", group_create },
    { "desktop_group_disband_confirm", group_disband_confirm },
    { "desktop_group_disband_preview", group_disband_preview },
    { "desktop_group_history", group_history },
    { "desktop_group_invite", group_invite },
    { "desktop_group_invite_decide", group_invite_decide },
    { "desktop_group_leave_preview", group_leave_preview },
    { "desktop_group_leave_request", group_leave_request },
    { "desktop_group_list", group_list },
    { "desktop_group_members", room_read<groups::group_members> },
    { "desktop_group_metadata_update", group_metadata_update },
    { "desktop_group_send", group_send },
    { "desktop_group_settings", room_read<groups::group_settings> },
} };

}

// Hands out a view of the static table without copying it, so the span does not expire.
std::span<BuiltBody const> group_bodies()
{
    return kGroups;
}

}
