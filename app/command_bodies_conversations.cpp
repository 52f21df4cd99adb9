#include "app/command_bodies.h"
#include "features/conversations/conversation_activity.h"
#include "features/conversations/conversation_summaries.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The bodies of the Chats list: the conversation summaries of every orvik
// and the activity probe that tells the list has gone stale.

namespace quillmere::app {

namespace {

using common::Json;
namespace conversations = features::conversations;

void conversation_summaries(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto force = gateway::CommandArgs(entry.name, args).optional_boolean("force");
    if (!force)
        return reply(std::unexpected(Json(force.error())));
    gateway::desktop_flow_read_blocking(
        entry.label, [force = force->value_or(false)] { return conversations::conversation_summaries_blocking(force); },
        std::move(reply));
}

void conversation_activity(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(entry.label, [] { return conversations::conversation_activity_blocking(); },
                              std::move(reply));
}

constexpr std::array<BuiltBody, 2> kConversations = { {
    { "desktop_conversation_activity", conversation_activity, true },
    { "desktop_conversation_summaries", conversation_summaries, true },
} };

}

std::span<BuiltBody const> conversation_bodies()
{
    return kConversations;
}

}
