/*
 * Checks the arguments of seven page commands and passes them to the conversations feature. Most
 * handlers read their arguments one by one, reply with the first failure, and otherwise move the
 * values into a closure that a gateway runner executes. Deciding a request and introducing a
 * teammate use the mutation runner, accepting an invite the acquiring one, and introduction
 * options, search and the holding status the plain blocking one; the request list goes through
 * blocking_for_orvik. Handlers that need the projection borrow it from the inputs, so it must
 * outlive the queued work.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/conversations/introductions.h"
#include "features/conversations/invite_accept.h"
#include "features/conversations/message_search.h"
#include "features/conversations/offline_holding.h"
#include "features/conversations/pairing_requests.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The bodies of connection requests and the reads beside them: the request
// lists and the owner's decision, invite accept, teammate introductions,
// message search and the offline holding setting.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace conversations = features::conversations;


void pairing_requests(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // No argument is read in this handler: args go on whole, and the lambda is handed the orvik id
    // together with the projection.
    blocking_for_orvik(inputs, entry, args, std::move(reply), [](auto& live, std::string const& orvik_id) {
        return conversations::pairing_requests_blocking(live, orvik_id);
    });
}

void pairing_request_decide(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto request_id = read.text("requestId");
    if (!request_id)
        return fail(reply, request_id.error());
    auto decision = read.text("decision");
    if (!decision)
        return fail(reply, decision.error());
    // The three strings are moved in so that the closure owns them, while the projection is only
    // pointed to and has to stay alive until the work has run.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), request_id = std::move(*request_id),
         decision = std::move(*decision)] {
            return conversations::pairing_request_decide_blocking(*live, orvik_id, request_id, decision);
        },
        std::move(reply));
}

// The invite is read first, so a call lacking both arguments is told about the invite. This is the
// one handler in the table on desktop_acquiring_mutation_blocking, so do not bring its runner call
// in line with its neighbours.
void invite_accept(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto invite = read.text("invite");
    if (!invite)
        return fail(reply, invite.error());
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [invite = std::move(*invite), orvik_id = std::move(*orvik_id)] {
            return conversations::desktop_invite_accept_blocking(invite, orvik_id);
        },
        std::move(reply));
}

void introduction_options(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    // A failure here means the argument could not be read; an absent scope is not a failure. The
    // value_or below then fills in a fallback, so the body takes a plain string and not an
    // optional.
    auto owner_scope = read.optional_text("ownerScope");
    if (!owner_scope)
        return fail(reply, owner_scope.error());
    auto candidates = read.value("candidates");
    if (!candidates)
        return fail(reply, candidates.error());
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id), owner_scope = owner_scope->value_or(""),
         candidates = std::move(*candidates)] {
            return conversations::desktop_introduction_options_blocking(orvik_id, owner_scope, candidates);
        },
        std::move(reply));
}

// The introducing orvik comes under fromOrvikId, not the usual orvikId. The teammate stays raw
// JSON, so its shape is not judged before the closure runs.
void introduce_teammate(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto from = read.text("fromOrvikId");
    if (!from)
        return fail(reply, from.error());
    auto teammate = read.value("teammate");
    if (!teammate)
        return fail(reply, teammate.error());
    auto owner_scope = read.optional_text("ownerScope");
    if (!owner_scope)
        return fail(reply, owner_scope.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [from = std::move(*from), teammate = std::move(*teammate), owner_scope = owner_scope->value_or("")] {
            return conversations::desktop_introduce_teammate_blocking(from, teammate, owner_scope);
        },
        std::move(reply));
}

void message_search(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto query = read.text("query");
    if (!query)
        return fail(reply, query.error());
    auto limit = read.optional_integer("limit");
    if (!limit)
        return fail(reply, limit.error());
    // *limit is the inner optional and **limit its number, so an absent limit skips this test. A
    // negative one must be stopped before the cast below: -1 as a 64-bit unsigned value would
    // become 18446744073709551615.
    if (*limit && **limit < 0)
        return fail(reply, "invalid args `limit` for command `" + std::string(entry.name)
                               + "`: expected a non-negative integer");
    // Stays empty when no limit was sent, which keeps that case apart from a limit of 0: zero
    // passes the test above and is handed on as 0.
    std::optional<std::uint64_t> wanted;
    if (*limit)
        wanted = static_cast<std::uint64_t>(**limit);
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, query = std::move(*query), wanted] {
            return conversations::message_search_blocking(*live, query, wanted);
        },
        std::move(reply));
}

void offline_holding_status(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_blocking(
        entry.label,
        [orvik_id = std::move(*orvik_id)] { return conversations::offline_holding_status_blocking(orvik_id); },
        std::move(reply));
}

constexpr std::array<BuiltBody, 7> kRequests = { {
    { "desktop_introduce_teammate", introduce_teammate },
    { "desktop_introduction_options", introduction_options },
    { "desktop_invite_accept", invite_accept },
    { "desktop_message_search", message_search },
    { "desktop_offline_holding_status", offline_holding_status },
    { "desktop_pairing_request_decide", pairing_request_decide },
    { "desktop_pairing_requests", pairing_requests },
} };

}

// Gives out a view of the static table and not a copy, so it stays valid after the call.
std::span<BuiltBody const> request_bodies()
{
    return kRequests;
}

}
