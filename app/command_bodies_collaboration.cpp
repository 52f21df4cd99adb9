/*
 * Decodes a page command's arguments into typed locals, builds a JSON body from them and sends it
 * to one route of the orvik named in the call. Each handler either stops with the first decoding
 * text or moves its locals onward, so no state is shared between commands. Changes meet in
 * write(), which wraps the request in a closure for the mutation runner, while reads go straight
 * to focus_owner_read. The table at the end ties command names to handlers and is handed out as a
 * span.
 */
#include "app/command_bodies.h"
#include "features/focus/owner_route.h"
#include "features/groups/collaboration.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The collaboration commands: arguments decoded in order, the device-change
// gate for the five writes, then one owner-route request whose answer goes
// back to the page as it is. The three reads take no gate and run as the
// shared owner-route read.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace groups = features::groups;

// Decodes every argument in order; the first failure is the command's text.
// Each step reads one argument into its place and answers the failure text,
// empty when it was read.
struct Decoder {
    CommandArgs read;
    // Empty means nothing has failed yet. Handlers pass it to fail() only after a chain came out
    // false, when it has been set.
    std::string failure;

    // Returns true only after storing a value, so calls joined with && stop at the first failure,
    // and the reader call inside the next d(...) is not even evaluated. T is deduced from both
    // parameters, so the local must have exactly the type the reader yields, such as
    // std::optional<std::string> for optional_text.
    template<typename T>
    bool operator()(std::expected<T, std::string> value, T& into)
    {
        // Keeps the first failure even if calls are not chained: later ones change neither the
        // text nor their target.
        if (!failure.empty())
            return false;
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        into = std::move(*value);
        return true;
    }
};

// The closure owns the id and the body, but route stays a bare pointer, so it must point at text
// that outlives the work. The callers pass route constants from groups.
void write(CommandEntry const& entry, std::string orvik_id, char const* route, Json body, platform::Reply reply)
{
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(orvik_id), route, body = std::move(body)] {
            return groups::collaboration_write(orvik_id, route, body);
        },
        std::move(reply));
}

void collaboration_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    Decoder d { CommandArgs(entry.name, args), {} };
    std::string orvik_id;
    Json origin, action;
    // origin and action are taken as raw JSON, and this handler does not look inside them before
    // building the body.
    if (!(d(d.read.text("orvikId"), orvik_id) && d(d.read.value("origin"), origin) && d(d.read.value("action"), action)))
        return fail(reply, d.failure);
    features::focus::focus_owner_read(std::move(orvik_id), groups::kCollaborationRead,
                                      groups::collaboration_read_body(std::move(origin), std::move(action)),
                                      std::move(reply));
}

// The invitations and proposals reads: only the orvik, an empty body.
template<char const* const* route>
void orvik_read(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    features::focus::focus_owner_read(std::move(*orvik_id), *route, Json::object(), std::move(reply));
}

// A string literal's address cannot be a template argument, so orvik_read takes the address of a
// named pointer instead and dereferences it when the command runs.
constexpr char const* kInvitesRoute = groups::kCollaborationInvites;
constexpr char const* kProposalsRoute = groups::kCollaborationProposals;

void collaboration_action(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    Decoder d { CommandArgs(entry.name, args), {} };
    std::string orvik_id, request_id;
    Json origin, action;
    std::optional<std::string> name;
    // A missing name still counts as read: it leaves an empty optional, which goes on to the body
    // builder.
    if (!(d(d.read.text("orvikId"), orvik_id) && d(d.read.value("origin"), origin) && d(d.read.value("action"), action)
          && d(d.read.text("requestId"), request_id) && d(d.read.optional_text("name"), name)))
        return fail(reply, d.failure);
    auto body = groups::collaboration_action_body(std::move(origin), std::move(action), std::move(request_id),
                                                  std::move(name));
    write(entry, std::move(orvik_id), groups::kCollaborationAction, std::move(body), std::move(reply));
}

void collaboration_continue(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    Decoder d { CommandArgs(entry.name, args), {} };
    std::string orvik_id, task_id, episode, request_id;
    Json origin;
    std::optional<std::string> note;
    // The order of the chain decides which failure is reported. If taskId and requestId are both
    // bad, the answer speaks of taskId alone.
    if (!(d(d.read.text("orvikId"), orvik_id) && d(d.read.value("origin"), origin) && d(d.read.text("taskId"), task_id)
          && d(d.read.text("expectedEpisode"), episode) && d(d.read.text("requestId"), request_id)
          && d(d.read.optional_text("note"), note)))
        return fail(reply, d.failure);
    auto body = groups::collaboration_continue_body(std::move(origin), std::move(task_id), std::move(episode),
                                                    std::move(request_id), std::move(note));
    write(entry, std::move(orvik_id), groups::kCollaborationContinue, std::move(body), std::move(reply));
}

void proposal_start(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    Decoder d { CommandArgs(entry.name, args), {} };
    std::string orvik_id, proposal_id;
    std::vector<std::string> members;
    if (!(d(d.read.text("orvikId"), orvik_id) && d(d.read.text("proposalId"), proposal_id)
          && d(d.read.texts("memberRefs"), members)))
        return fail(reply, d.failure);
    // The id and the body are made from different locals, so the order in which the call evaluates
    // its arguments does not matter.
    write(entry, std::move(orvik_id), groups::kCollaborationProposalStart,
          groups::collaboration_proposal_start_body(std::move(proposal_id), std::move(members)), std::move(reply));
}

void proposal_dismiss(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    Decoder d { CommandArgs(entry.name, args), {} };
    std::string orvik_id, proposal_id;
    if (!(d(d.read.text("orvikId"), orvik_id) && d(d.read.text("proposalId"), proposal_id)))
        return fail(reply, d.failure);
    write(entry, std::move(orvik_id), groups::kCollaborationProposalDismiss,
          groups::collaboration_proposal_dismiss_body(std::move(proposal_id)), std::move(reply));
}

void own_orvik_accept(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    Decoder d { CommandArgs(entry.name, args), {} };
    std::string orvik_id, task_id, from_orvik;
    // Two orviks are involved: orvikId selects whose route is called, while fromOrvik only travels
    // in the body. Both are plain strings, so a swap would compile.
    if (!(d(d.read.text("orvikId"), orvik_id) && d(d.read.text("taskId"), task_id)
          && d(d.read.text("fromOrvik"), from_orvik)))
        return fail(reply, d.failure);
    write(entry, std::move(orvik_id), groups::kCollaborationOwnOrvikAccept,
          groups::collaboration_own_orvik_accept_body(std::move(task_id), std::move(from_orvik)), std::move(reply));
}

// Rows stand in ascending order of name, with the underscore before letters, so proposal_start
// precedes proposals. The size is written by hand: too many rows fail to compile, while too few
// can leave blank entries at the end.
constexpr std::array<BuiltBody, 8> kCollaboration = { {
    { "desktop_collaboration_action", collaboration_action },
    { "desktop_collaboration_continue", collaboration_continue },
    { "desktop_collaboration_invites", orvik_read<&kInvitesRoute> },
    { "desktop_collaboration_own_orvik_accept", own_orvik_accept },
    { "desktop_collaboration_proposal_dismiss", proposal_dismiss },
    { "desktop_collaboration_proposal_start", proposal_start },
    { "desktop_collaboration_proposals", orvik_read<&kProposalsRoute> },
    { "desktop_collaboration_read", collaboration_read },
} };

}

// The span views a constant with static storage, so it stays valid for the whole run and copies
// nothing.
std::span<BuiltBody const> collaboration_bodies() { return kCollaboration; }

}
