/*
 * Reads the arguments of each contact or room command, then hands a closure owning the decoded
 * values to the runner that fits the work: a plain or runtime read, an ordinary mutation, or the
 * acquiring and settling mutations. Decoding finishes before a runner is called, so a bad argument
 * means no work starts. The hidden-room commands use no runner and answer on the calling thread,
 * the change among them taking its admission itself. Closures that need the projection hold a
 * pointer to it, so it must outlive them.
 */
#include "app/command_bodies.h"
#include "features/conversations/contact_removal.h"
#include "features/conversations/contacts.h"
#include "features/conversations/hidden_rooms.h"
#include "features/conversations/local_delete.h"
#include "features/conversations/reply_requests.h"
#include "daemon_link/projection_state.h"
#include "features/groups/group_frame.h"
#include "gateway/command_gates.h"
#include "gateway/lock_context.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>
#include <vector>

// The bodies of contacts and rooms: the contact list, the owner's alias and
// note, the two-turn removal, reply requests, local delete and the rooms
// kept off this computer's list.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace conversations = features::conversations;


// Every named argument as text, or the first decoding failure.
template<std::size_t N>
std::expected<std::array<std::string, N>, std::string> texts(CommandEntry const& entry, Json const& args,
                                                            std::array<char const*, N> const& keys)
{
    // Keys are read in the order given, and the first bad one ends the call, so that order decides
    // which failure the page sees. Callers spell out N because a braced list cannot deduce it;
    // listing fewer keys than N would leave a null key pointer.
    CommandArgs read(entry.name, args);
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto value = read.text(keys[i]);
        if (!value)
            return std::unexpected(value.error());
        out[i] = std::move(*value);
    }
    return out;
}

// A required list of strings.
std::expected<std::vector<std::string>, std::string> text_list(CommandEntry const& entry, Json const& args,
                                                               char const* key)
{
    // Succeeds only if the value is an array made up entirely of strings. An empty array passes
    // and gives an empty list.
    auto value = CommandArgs(entry.name, args).value(key);
    if (!value)
        return std::unexpected(value.error());
    std::vector<std::string> out;
    if (value->is_array())
        for (auto const& item : *value) {
            // Stopping early leaves out shorter than the array, which the size check below turns
            // into the failure. For ["a", 7, "b"] the loop ends with one item against three.
            if (!item.is_string())
                break;
            out.push_back(item.get<std::string>());
        }
    // The array test is needed beside the size test, because a value that is not an array skips
    // the loop and leaves out empty.
    if (!value->is_array() || out.size() != value->size())
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(entry.name)
                               + "`: expected a sequence of strings");
    return out;
}

void contact_list(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto read = texts<1>(entry, args, { "orvikId" });
    if (!read)
        return fail(reply, read.error());
    // The id is moved into the closure, but the projection is only pointed to.
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move((*read)[0])] {
            return conversations::desktop_contact_list_blocking(*live, orvik_id);
        },
        std::move(reply));
}

// Shared body of the alias and note commands. The function to call is a template argument and the
// third key an ordinary one, so for the alias the keys are orvikId, contactId and alias, and
// values[2] holds the new text.
template<std::expected<Json, std::string> (*write)(daemon_link::ProjectionLive&, std::string const&,
                                                   std::string const&, std::string const&)>
void contact_field(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply,
                   char const* key)
{
    auto read = texts<3>(entry, args, { "orvikId", "contactId", key });
    if (!read)
        return fail(reply, read.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, values = std::move(*read)] { return write(*live, values[0], values[1], values[2]); },
        std::move(reply));
}

void contact_set_alias(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // Function and key must be changed together: both write functions have the same signature, so
    // pairing the alias function with the note key would still compile.
    contact_field<conversations::desktop_contact_set_alias_blocking>(inputs, entry, std::move(args), std::move(reply),
                                                                    "alias");
}

void contact_set_note(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    contact_field<conversations::desktop_contact_set_note_blocking>(inputs, entry, std::move(args), std::move(reply),
                                                                   "note");
}

void contact_delete(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // The first turn knows only the orvik and the contact. The second, contact_delete_confirm,
    // also requires a pendingConfirmationId.
    auto read = texts<2>(entry, args, { "orvikId", "contactId" });
    if (!read)
        return fail(reply, read.error());
    // This turn uses the acquiring runner and the confirming turn the settling one. They are
    // called with the same shape of arguments, so exchanging them would not be caught by the
    // compiler.
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, values = std::move(*read)] {
            return conversations::desktop_contact_delete_blocking(*live, values[0], values[1]);
        },
        std::move(reply));
}

void contact_delete_confirm(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    // The confirmation id is required text and is passed on together with the ids of the orvik and
    // contact it is meant for; this handler does not compare them.
    auto read = texts<3>(entry, args, { "orvikId", "contactId", "pendingConfirmationId" });
    if (!read)
        return fail(reply, read.error());
    gateway::desktop_settling_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, values = std::move(*read)] {
            return conversations::desktop_contact_delete_confirm_blocking(*live, values[0], values[1], values[2]);
        },
        std::move(reply));
}

void contact_continuation(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto read = texts<2>(entry, args, { "orvikId", "contactId" });
    if (!read)
        return fail(reply, read.error());
    // Read runners are given just the label, whereas the mutation runners also get the command's
    // name.
    gateway::desktop_runtime_read_blocking(
        entry.label,
        [values = std::move(*read)] { return conversations::desktop_contact_continuation_blocking(values[0], values[1]); },
        std::move(reply));
}

void contact_continuation_set(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto read = texts<2>(entry, args, { "orvikId", "contactId" });
    if (!read)
        return fail(reply, read.error());
    // texts() handles strings only, so the flag needs a second reader over the same arguments.
    // Failures of the two ids are therefore reported before one of the flag.
    auto enabled = CommandArgs(entry.name, args).boolean("enabled");
    // This tests whether the flag could be read, not its value: a page sending false passes here
    // and switches the setting with false.
    if (!enabled)
        return fail(reply, enabled.error());
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [values = std::move(*read), enabled = *enabled] {
            return conversations::desktop_contact_continuation_set_blocking(values[0], values[1], enabled);
        },
        std::move(reply));
}

void local_delete(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto read = texts<1>(entry, args, { "orvikId" });
    if (!read)
        return fail(reply, read.error());
    // Both lists must be present, but either may be empty: noteIds [] with messageIds ["m1"] is
    // accepted. As both are decoded before the mutation starts, a bad messageIds leaves the notes
    // untouched.
    auto notes = text_list(entry, args, "noteIds");
    if (!notes)
        return fail(reply, notes.error());
    auto messages = text_list(entry, args, "messageIds");
    if (!messages)
        return fail(reply, messages.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move((*read)[0]), notes = std::move(*notes), messages = std::move(*messages)] {
            return conversations::desktop_local_delete_blocking(orvik_id, notes, messages);
        },
        std::move(reply));
}

// Local work on the main thread, one at a time with every other
// synchronous command.
void hidden_rooms_list(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    auto listed = conversations::desktop_hidden_rooms_list();
    // The failure text is wrapped in Json because that is what a reply carries as its error. The
    // explicit InvokeResult gives both arms of the conditional a common type.
    reply(listed ? platform::InvokeResult(std::move(*listed)) : std::unexpected(Json(listed.error())));
}

void hidden_rooms_set(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto group_id = read.text("groupId");
    if (!group_id)
        return fail(reply, group_id.error());
    auto hidden = read.boolean("hidden");
    if (!hidden)
        return fail(reply, hidden.error());
    // The admission is held for the change and released before the answer.
    auto set = [&]() -> std::expected<Json, std::string> {
        // Refusal is answered before the group id is checked, so a malformed id sent while changes
        // are refused gets the admission's error.
        auto admission = gateway::desktop_native_mutation_admission(entry.name);
        if (!admission)
            return std::unexpected(admission.error());
        // Declared after the admission, so it is destroyed first: the thread stops being marked
        // Admitted before the admission itself is released. Swapping the two declarations would
        // reverse that.
        gateway::ThreadLockScope admitted(gateway::ThreadLockRole::Admitted);
        auto checked = features::groups::group_id_arg(*group_id);
        if (!checked)
            return std::unexpected(checked.error());
        // The checked id is used here, not the raw argument. The result is complete before the
        // locals above are destroyed, so the change runs wholly under the admission.
        return conversations::hidden_rooms_set(*checked, *hidden);
    }();
    reply(set ? platform::InvokeResult(std::move(*set)) : std::unexpected(Json(set.error())));
}

// Rows are kept in ascending order of command name, and the count must be raised along with each
// added row.
constexpr std::array<BuiltBody, 10> kContacts = { {
    { "desktop_contact_continuation", contact_continuation },
    { "desktop_contact_continuation_set", contact_continuation_set },
    { "desktop_contact_delete", contact_delete },
    { "desktop_contact_delete_confirm", contact_delete_confirm },
    { "desktop_contact_list", contact_list },
    { "desktop_contact_set_alias", contact_set_alias },
    { "desktop_contact_set_note", contact_set_note },
    { "desktop_hidden_rooms_list", hidden_rooms_list },
    { "desktop_hidden_rooms_set", hidden_rooms_set },
    { "desktop_local_delete", local_delete },
} };

}

std::span<BuiltBody const> contact_bodies()
{
    return kContacts;
}

}
