/*
 * Reads the arguments of three file-sharing commands, stops at the first unreadable one, and moves
 * the rest into a lambda with a pointer to the live projection. The send and the share run through
 * desktop_mutation_blocking, which also takes the command's name; the status query runs through
 * desktop_blocking with the label alone. The values are moved only after first_failure has passed,
 * because the reads cannot be opened before that.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/transfers/local_share.h"
#include "features/transfers/transfer_send.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// Passing a file on: a direct send of a file picked on this computer, the
// share of a file the daemon already holds, and the status of one share.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace transfers = features::transfers;

void transfer_send(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto contact_id = read.text("contactId");
    auto file_path = read.text("filePath");
    if (auto failure = first_failure(orvik_id, contact_id, file_path))
        return fail(reply, *failure);
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), contact_id = std::move(*contact_id),
         file_path = std::move(*file_path)] {
            return transfers::transfer_send_blocking(*live, orvik_id, contact_id, file_path);
        },
        std::move(reply));
}

// Only orvikId is required. Which mix of resource, transfer, contact and group makes sense is not
// checked here, so the blocking call receives the combination as it was sent.
void local_resource_share(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                          platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto resource_ref = read.optional_text("resourceRef");
    auto transfer_id = read.optional_text("transferId");
    auto contact_id = read.optional_text("contactId");
    auto group_id = read.optional_text("groupId");
    auto operation_id = read.optional_text("operationId");
    if (auto failure = first_failure(orvik_id, resource_ref, transfer_id, contact_id, group_id, operation_id))
        return fail(reply, *failure);
    // Filled by position from five values of one type, so a changed order would compile and share
    // the wrong thing. Keep it in step with the fields of LocalShareRequest.
    transfers::LocalShareRequest request { std::move(*resource_ref), std::move(*transfer_id), std::move(*contact_id),
                                           std::move(*group_id), std::move(*operation_id) };
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), request = std::move(request)] {
            return transfers::local_resource_share_blocking(*live, orvik_id, request);
        },
        std::move(reply));
}

// Stricter than the share itself: the operation and the contact must both be named, and only the
// transfer may be left out.
void local_resource_share_status(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                                 platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto operation_id = read.text("operationId");
    auto contact_id = read.text("contactId");
    auto transfer_id = read.optional_text("transferId");
    if (auto failure = first_failure(orvik_id, operation_id, contact_id, transfer_id))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), operation_id = std::move(*operation_id),
         contact_id = std::move(*contact_id), transfer_id = std::move(*transfer_id)] {
            return transfers::local_resource_share_status_blocking(*live, orvik_id, operation_id, contact_id,
                                                                   transfer_id);
        },
        std::move(reply));
}

// The size is written out, so a fourth row does not compile until the number is raised.
constexpr std::array<BuiltBody, 3> kSharing = { {
    { "desktop_local_resource_share", local_resource_share },
    { "desktop_local_resource_share_status", local_resource_share_status },
    { "desktop_transfer_send", transfer_send },
} };

}

std::span<BuiltBody const> sharing_bodies()
{
    return kSharing;
}

}
