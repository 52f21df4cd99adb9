/*
 * Turns two page commands into calls on the quarantine feature: each handler passes the slow part
 * to a blocking helper together with the reply, and both are reached through the table that
 * quarantine_bodies exposes.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/transfers/quarantine.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// Files kept aside by the daemon's safety check: the held list and the
// owner's keep or delete of one item.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace transfers = features::transfers;

void quarantine_items(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply),
                       [](daemon_link::ProjectionLive& live, std::string const& orvik_id) {
                           return transfers::quarantine_items_blocking(live, orvik_id);
                       });
}

void quarantine_decide(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto item_id = read.text("itemId");
    auto decision = read.text("decision");
    // All three reads are made before this check, and no result is dereferenced until
    // first_failure finds none, so the moves below act only on values that exist.
    if (auto failure = first_failure(orvik_id, item_id, decision))
        return fail(reply, *failure);
    // The work can run after this handler has returned, so the closure owns its strings; the
    // projection is only pointed to and must outlive the work.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), item_id = std::move(*item_id),
         decision = std::move(*decision)] {
            return transfers::quarantine_decide_blocking(*live, orvik_id, item_id, decision);
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 2> kQuarantine = { {
    { "desktop_quarantine_decide", quarantine_decide },
    { "desktop_quarantine_items", quarantine_items },
} };

}

std::span<BuiltBody const> quarantine_bodies()
{
    return kQuarantine;
}

}
