/*
 * Each body here reads its arguments, refuses a bad request through the reply at once, and hands
 * the rest to a gateway runner as a job that calls into the transfers feature. The quote and the
 * defer share one reader for the optional file and target, while status, resume and cancel are
 * three instances of one template. The jobs own their strings but only borrow the projection by
 * address, so it must outlive any job still running.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/transfers/file_send.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// Sending a file from a conversation: the daemon's estimate, and the send
// operation it keeps under the page's id (keep for later, status, resume,
// cancel). The estimate and the status are reads; the other three are
// device changes held under the mutation admission for their whole work.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace transfers = features::transfers;

// The optional file and target of a quote or a keep-for-later.
std::expected<transfers::FileSendChoice, std::string> read_choice(CommandArgs const& read)
{
    // All five are read before any is tested. An absent one is no failure here, and neither is an
    // odd combination: a contactId and a groupId given together both pass into the choice.
    auto file_path = read.optional_text("filePath");
    auto resource_ref = read.optional_text("resourceRef");
    auto transfer_id = read.optional_text("transferId");
    auto contact_id = read.optional_text("contactId");
    auto group_id = read.optional_text("groupId");
    if (auto failure = first_failure(file_path, resource_ref, transfer_id, contact_id, group_id))
        return std::unexpected(*failure);
    // Filled by position, so the order must follow the fields of FileSendChoice. All five values
    // have the same type, and the compiler would not notice two of them swapped.
    return transfers::FileSendChoice { *file_path, *resource_ref, *transfer_id, *contact_id, *group_id };
}

void file_send_quote(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto choice = read_choice(read);
    // The choice is itself an expected, so a bad optional argument is refused here together with a
    // bad orvikId. The dereferences in the job's captures rely on this check.
    if (auto failure = first_failure(orvik_id, choice))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), choice = std::move(*choice)] {
            return transfers::desktop_file_send_quote(*live, orvik_id, choice);
        },
        std::move(reply));
}

void file_send_defer(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto operation_id = read.text("operationId");
    auto choice = read_choice(read);
    if (auto failure = first_failure(orvik_id, operation_id, choice))
        return fail(reply, *failure);
    // The mutation runner is given the command's name as well as its label, where the plain one
    // takes only the label.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), operation_id = std::move(*operation_id),
         choice = std::move(*choice)] {
            return transfers::desktop_file_send_defer(*live, orvik_id, operation_id, choice);
        },
        std::move(reply));
}

using StepWork = std::expected<Json, std::string> (*)(daemon_link::ProjectionLive&, std::string const&,
                                                      std::string const&, std::string const&);

// Status, resume and cancel: one saved operation named by the page's ids.
template<StepWork work, bool device_change>
void file_send_step(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto operation_id = read.text("operationId");
    auto target_kind = read.text("targetKind");
    if (auto failure = first_failure(orvik_id, operation_id, target_kind))
        return fail(reply, *failure);
    // The work is a template argument, not a captured value, so the job carries just the three
    // texts and the borrowed projection.
    auto job = [live = &inputs.projection, orvik_id = std::move(*orvik_id), operation_id = std::move(*operation_id),
                target_kind = std::move(*target_kind)] { return work(*live, orvik_id, operation_id, target_kind); };
    // Chosen at compile time for each row of the table below: a new step that changes the device
    // must pass true, or it would run without the admission.
    if constexpr (device_change)
        gateway::desktop_mutation_blocking(entry.name, entry.label, std::move(job), std::move(reply));
    else
        gateway::desktop_blocking(entry.label, std::move(job), std::move(reply));
}

constexpr std::array<BuiltBody, 5> kFileSend = { {
    { "desktop_file_send_cancel", file_send_step<transfers::desktop_file_send_cancel, true> },
    { "desktop_file_send_defer", file_send_defer },
    { "desktop_file_send_quote", file_send_quote },
    { "desktop_file_send_resume", file_send_step<transfers::desktop_file_send_resume, true> },
    { "desktop_file_send_status", file_send_step<transfers::desktop_file_send_status, false> },
} };

}

std::span<BuiltBody const> file_send_bodies()
{
    return kFileSend;
}

}
