/*
 * Decodes the arguments of each Chats command and passes the owned values in a closure to a
 * runner: flow reads for summaries and history, a plain blocking call for the activity probe, a
 * mutation for sending. Argument failures are answered at once as JSON text, before a runner is
 * involved. The history and sending closures keep a pointer to the projection, which must
 * therefore outlive the work.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/conversations/conversation_activity.h"
#include "features/conversations/contact_history.h"
#include "features/conversations/conversation_summaries.h"
#include "features/conversations/send_as.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The bodies of the Chats list: the conversation summaries of every orvik
// and the activity probe that tells the list has gone stale; and of one
// contact conversation: its history and sending as the orvik.

namespace quillmere::app {

namespace {

using common::Json;
namespace conversations = features::conversations;

void conversation_summaries(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // There are two layers: the outer one says whether decoding worked, the inner one whether the
    // page sent a value. A missing force becomes false below, while one of the wrong kind ends the
    // command.
    auto force = gateway::CommandArgs(entry.name, args).optional_boolean("force");
    if (!force)
        return reply(std::unexpected(Json(force.error())));
    gateway::desktop_flow_read_blocking(
        entry.label, [force = force->value_or(false)] { return conversations::conversation_summaries_blocking(force); },
        std::move(reply));
}

void conversation_activity(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    // The probe takes no arguments, so whatever the page sent is ignored.
    gateway::desktop_blocking(entry.label, [] { return conversations::conversation_activity_blocking(); },
                              std::move(reply));
}

void contact_history(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    gateway::CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return reply(std::unexpected(Json(orvik_id.error())));
    auto contact_id = read.text("contactId");
    if (!contact_id)
        return reply(std::unexpected(Json(contact_id.error())));
    auto message_id = read.optional_text("messageId");
    if (!message_id)
        return reply(std::unexpected(Json(message_id.error())));
    gateway::desktop_flow_read_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), contact_id = std::move(*contact_id),
         message_id = message_id->value_or("")] {
            return conversations::contact_history_blocking(*live, orvik_id, contact_id, message_id);
        },
        std::move(reply));
}

void send_as(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    gateway::CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return reply(std::unexpected(Json(orvik_id.error())));
    auto contact_id = read.text("contactId");
    if (!contact_id)
        return reply(std::unexpected(Json(contact_id.error())));
    auto body = read.text("body");
    if (!body)
        return reply(std::unexpected(Json(body.error())));
    // Kept as an optional all the way into the request, so here a missing key stays distinct from
    // an empty one.
    auto key = read.optional_text("idempotencyKey");
    if (!key)
        return reply(std::unexpected(Json(key.error())));
    // The request's fields are filled by position, and the first three are all strings: orvik,
    // contact, body. Exchanging two of them would still compile.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection,
         request = conversations::SendAsRequest { std::move(*orvik_id), std::move(*contact_id), std::move(*body),
                                                  std::move(*key) }] {
            return conversations::send_as_blocking(*live, request);
        },
        std::move(reply));
}

// Rows follow the ascending order of the command names, so desktop_contact_ comes before
// desktop_conversation_.
constexpr std::array<BuiltBody, 4> kConversations = { {
    { "desktop_contact_history", contact_history },
    { "desktop_conversation_activity", conversation_activity },
    { "desktop_conversation_summaries", conversation_summaries },
    { "desktop_send_as", send_as },
} };

}

std::span<BuiltBody const> conversation_bodies()
{
    return kConversations;
}

}
