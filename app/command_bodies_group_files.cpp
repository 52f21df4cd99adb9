/*
 * Turns JSON requests about group files and attachments into calls on features::groups. A handler
 * reads its arguments into std::expected values on the calling thread and answers a failed read
 * itself; otherwise it moves the reply into run_group_work together with a closure. The closure
 * owns copies of the decoded values but only points at the shared projection, which therefore has
 * to outlive the queued work. The table at the end ties handlers to command names, and
 * group_file_bodies hands it out as a span.
 */
#include "app/command_bodies.h"
#include "app/group_work_runner.h"
#include "features/groups/group_attachments.h"
#include "features/groups/group_files.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_state.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <array>

// The group file and attachment commands: sharing a file or a skill into a
// room, its delivery status and stop, the files of a room and the download
// of one, and what this computer holds of a card. Each decodes its
// arguments in order, passes its class's gate and runs its work on the
// blocking pool under the catalogue's label.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace groups = features::groups;

// All three texts are required. They are read first and tested together, so the dereferences in
// the capture list run only when each std::expected holds a value; dereferencing a failed one is
// undefined behaviour.
void share_file(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto group_id = read.text("groupId");
    auto path = read.text("filePath");
    if (auto failure = first_failure(orvik_id, group_id, path))
        return fail(reply, *failure);
    // The texts are captured by value because the locals are gone by the time a pool worker runs
    // the closure; a reference capture would dangle.
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, group_id = *group_id, path = *path] {
            return groups::group_share_file(*live, orvik_id, group_id, path);
        },
        std::move(reply));
}

// catalogId and skillName may be absent without failing the request: *catalog_id is itself a
// std::optional, so group_share_skill receives an empty optional for a missing field. No rule
// about sending one, both or neither is applied at this level.
void share_skill(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto group_id = read.text("groupId");
    auto catalog_id = read.optional_text("catalogId");
    auto skill_name = read.optional_text("skillName");
    if (auto failure = first_failure(orvik_id, group_id, catalog_id, skill_name))
        return fail(reply, *failure);
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, group_id = *group_id, catalog_id = *catalog_id,
         skill_name = *skill_name] { return groups::group_share_skill(*live, orvik_id, group_id, catalog_id, skill_name); },
        std::move(reply));
}

// Of the text arguments only orvikId is required. A request with a fanoutId but no groupId reaches
// group_attachment_status with fanout_id filled and group_id an empty optional.
void attachment_status(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto fanout_id = read.optional_text("fanoutId");
    auto group_id = read.optional_text("groupId");
    auto include = read.boolean("includeMembers");
    if (auto failure = first_failure(orvik_id, fanout_id, group_id, include))
        return fail(reply, *failure);
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, fanout_id = *fanout_id, group_id = *group_id,
         include = *include] { return groups::group_attachment_status(*live, orvik_id, fanout_id, group_id, include); },
        std::move(reply));
}

// Identifies the attachment by fanoutId without a groupId, unlike the download and resource
// commands, which require both.
void attachment_cancel(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto fanout_id = read.text("fanoutId");
    if (auto failure = first_failure(orvik_id, fanout_id))
        return fail(reply, *failure);
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, fanout_id = *fanout_id] {
            return groups::group_attachment_cancel(*live, orvik_id, fanout_id);
        },
        std::move(reply));
}

void files(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto group_id = read.text("groupId");
    if (auto failure = first_failure(orvik_id, group_id))
        return fail(reply, *failure);
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, group_id = *group_id] {
            return groups::group_files(*live, orvik_id, group_id);
        },
        std::move(reply));
}

// shownChargeBytes stays optional down to the callee, so an absent figure arrives as an empty
// optional and can be told apart from a number, zero included. allowCharge travels beside it
// unchanged; the two are not compared here.
void file_download(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto group_id = read.text("groupId");
    auto fanout_id = read.text("fanoutId");
    auto allow = read.boolean("allowCharge");
    auto shown = read.optional_unsigned("shownChargeBytes");
    if (auto failure = first_failure(orvik_id, group_id, fanout_id, allow, shown))
        return fail(reply, *failure);
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, group_id = *group_id, fanout_id = *fanout_id, allow = *allow,
         shown = *shown] { return groups::group_file_download(*live, orvik_id, group_id, fanout_id, allow, shown); },
        std::move(reply));
}

void attachment_resource(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                         platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto group_id = read.text("groupId");
    auto fanout_id = read.text("fanoutId");
    if (auto failure = first_failure(orvik_id, group_id, fanout_id))
        return fail(reply, *failure);
    run_group_work(entry,
        [live = &inputs.projection, orvik_id = *orvik_id, group_id = *group_id, fanout_id = *fanout_id] {
            return groups::group_attachment_resource(*live, orvik_id, group_id, fanout_id);
        },
        std::move(reply));
}

// The count must match the rows. An extra row does not compile, but a count larger than the rows
// can leave a blank entry at the end without a diagnostic. Rows stand in byte order of the name:
// file_download precedes files because '_' sorts before 's'.
constexpr std::array<BuiltBody, 7> kGroupFiles = { {
    { "desktop_group_attachment_cancel", attachment_cancel },
    { "desktop_group_attachment_resource", attachment_resource },
    { "desktop_group_attachment_status", attachment_status },
    { "desktop_group_file_download", file_download },
    { "desktop_group_files", files },
    { "desktop_group_share_file", share_file },
    { "desktop_group_share_skill", share_skill },
} };

}

// The span points into the constexpr table, which has static storage, so it stays valid for the
// life of the program.
std::span<BuiltBody const> group_file_bodies()
{
    return kGroupFiles;
}

}
