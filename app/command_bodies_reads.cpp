/*
 * Answers six page commands about what the owner has read. Each handler pulls its arguments out of
 * the JSON in a fixed order, replies with the first one that cannot be read, and otherwise moves
 * the values into a closure for a gateway runner, which also receives the reply. Four of the
 * commands go through the mutation runner, which is given the command name as well; the read state
 * and the snapshot page use the plain blocking runner. No state is kept here between calls.
 */
#include "app/command_bodies.h"
#include "features/conversations/mark_read.h"
#include "features/conversations/read_snapshot.h"
#include "features/conversations/read_state.h"
#include "features/focus/owner_line_mark_read.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The bodies of read marks: cursor writes (conversations and the Direct
// line), the daemon's read state, exact reads and read snapshots.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace conversations = features::conversations;


// Arguments are checked one at a time, so a call lacking both the kind and the id is told about
// the kind only. Every check returns before the runner is called, so a call with unreadable
// arguments never enters the mutation runner.
void mark_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto kind = read.text("conversationKind");
    if (!kind)
        return fail(reply, kind.error());
    auto id = read.text("conversationId");
    if (!id)
        return fail(reply, id.error());
    // There are two layers here: the outer result says whether the argument could be read, the
    // inner optional whether it was given. An absent readAt therefore passes the check and goes on
    // as an empty optional.
    auto read_at = read.optional_integer("readAt");
    if (!read_at)
        return fail(reply, read_at.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), kind = std::move(*kind), id = std::move(*id), read_at = *read_at] {
            return conversations::desktop_conversation_mark_read_blocking(orvik_id, kind, id, read_at);
        },
        std::move(reply));
}

// The same steps as mark_read without a conversation kind or id: the orvik and the optional time
// are all that the body takes.
void owner_line_mark_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto read_at = read.optional_integer("readAt");
    if (!read_at)
        return fail(reply, read_at.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), read_at = *read_at] {
            return features::focus::desktop_owner_line_mark_read_blocking(orvik_id, read_at);
        },
        std::move(reply));
}

void read_state(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // The reader is a temporary because just one argument is read; the closure below keeps the
    // text itself and not the reader.
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id)] { return conversations::desktop_conversation_read_state_blocking(orvik_id); },
        std::move(reply));
}

// The request is page input: it reaches the body as received and is checked
// whole there before the registry or any socket is touched.
void read_exact(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto request = read.value("request");
    if (!request)
        return fail(reply, request.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), request = std::move(*request)] {
            return conversations::desktop_conversation_read_exact_blocking(orvik_id, request);
        },
        std::move(reply));
}

// Although it is named for a read, this goes through the mutation runner like the cursor writes,
// while read_snapshot_page does not.
void read_snapshot(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto kind = read.text("conversationKind");
    if (!kind)
        return fail(reply, kind.error());
    auto id = read.text("conversationId");
    if (!id)
        return fail(reply, id.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id), kind = std::move(*kind), id = std::move(*id)] {
            return conversations::desktop_conversation_read_snapshot_blocking(orvik_id, kind, id);
        },
        std::move(reply));
}

// Addresses a snapshot by its id and not by conversation kind and id as read_snapshot does. An
// absent afterOrdinal is handed on as an empty optional, so the body can tell it from an ordinal
// of 0.
void read_snapshot_page(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto snapshot_id = read.text("snapshotId");
    if (!snapshot_id)
        return fail(reply, snapshot_id.error());
    auto after = read.optional_integer("afterOrdinal");
    if (!after)
        return fail(reply, after.error());
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), snapshot_id = std::move(*snapshot_id), after = *after] {
            return conversations::desktop_conversation_read_snapshot_page_blocking(orvik_id, snapshot_id, after);
        },
        std::move(reply));
}

// The size is spelled out, so a seventh row needs the 6 raised or the table does not compile.
constexpr std::array<BuiltBody, 6> kReads = { {
    { "desktop_conversation_mark_read", mark_read },
    { "desktop_conversation_read_exact", read_exact },
    { "desktop_conversation_read_snapshot", read_snapshot },
    { "desktop_conversation_read_snapshot_page", read_snapshot_page },
    { "desktop_conversation_read_state", read_state },
    { "desktop_owner_line_mark_read", owner_line_mark_read },
} };

}

std::span<BuiltBody const> reads_bodies()
{
    // The table has static storage, so the span stays valid after the call and callers may keep
    // it.
    return kReads;
}

}
