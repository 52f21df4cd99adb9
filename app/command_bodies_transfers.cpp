/*
 * Checks the arguments of three conversation file commands and hands the work to the gateway's
 * runners. Each body reads its texts from the JSON arguments, replies at once with the first
 * failure, and otherwise gives the runner a closure that owns the texts. The two reads go through
 * the flow-read runner and the owner's answer through the mutation runner. All three closures work
 * on the one projection state held in the inputs.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/transfers/transfer_decide.h"
#include "features/transfers/transfer_reads.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The file commands of one conversation: its file history, the orvik's
// pending file offers and the owner's answer to one offer.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace transfers = features::transfers;

void transfer_history(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto contact_id = read.text("contactId");
    if (!contact_id)
        return fail(reply, contact_id.error());
    // The texts are moved into the closure because this function's locals may be gone by the time
    // it runs. The projection is captured by address, so it has to outlive the work.
    gateway::desktop_flow_read_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), contact_id = std::move(*contact_id)] {
            return transfers::transfer_history_blocking(*live, orvik_id, contact_id);
        },
        std::move(reply));
}

void transfer_offers(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_flow_read_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id)] {
            return transfers::transfer_offers_blocking(*live, orvik_id);
        },
        std::move(reply));
}

void transfer_decide(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    // Arguments are judged in this order, so a call lacking both `offerId` and `decision` is told
    // about `offerId` only.
    auto offer_id = read.text("offerId");
    if (!offer_id)
        return fail(reply, offer_id.error());
    auto decision = read.text("decision");
    if (!decision)
        return fail(reply, decision.error());
    // This runner takes the command name besides the label, unlike the flow reads. The decision
    // word is passed on as it came: only its presence as text is checked here.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), offer_id = std::move(*offer_id),
         decision = std::move(*decision)] {
            return transfers::transfer_decide_blocking(*live, orvik_id, offer_id, decision);
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 3> kTransfers = { {
    { "desktop_transfer_decide", transfer_decide },
    { "desktop_transfer_history", transfer_history },
    { "desktop_transfer_offers", transfer_offers },
} };

}

std::span<BuiltBody const> transfer_bodies()
{
    return kTransfers;
}

}
