#include "app/command_bodies.h"
#include "features/focus/private_copy.h"
#include "features/focus/task_files.h"
#include "features/transfers/local_file_copy.h"
#include "features/transfers/local_files.h"
#include "gateway/command_args.h"
#include "gateway/command_gates.h"
#include "gateway/runners.h"

#include <array>

// The files a task on the owner line carries: the allow-listed list of one
// task's files (or of the tasks behind one file), and open, show in folder
// and save a copy of one of them. The system only ever receives a private
// copy; the daemon's own file is read, never handed over.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace focus = features::focus;
namespace transfers = features::transfers;

void owner_task_files(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto task_id = read.optional_text("taskId");
    auto ref_id = read.optional_text("refId");
    if (auto failure = first_failure(orvik_id, task_id, ref_id))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        "owner task files read",
        [orvik_id = std::move(*orvik_id), task_id = std::move(*task_id), ref_id = std::move(*ref_id)] {
            return focus::desktop_owner_task_files(orvik_id, task_id, ref_id);
        },
        std::move(reply));
}

// A classified read that acts: the admission is taken only once the daemon
// has resolved the file, and held until the action has its answer, the
// owner's time in the save panel included.
void owner_task_file_action(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                            platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto ref_id = read.text("refId");
    auto task_id = read.text("taskId");
    auto action_arg = read.text("action");
    if (auto failure = first_failure(orvik_id, ref_id, task_id, action_arg))
        return fail(reply, *failure);
    auto action = focus::owner_task_file_action_word(*action_arg);
    if (!action)
        return fail(reply, action.error());
    gateway::desktop_blocking(
        "owner task file resolve",
        [files = inputs.files, ask = native_save_destination(inputs), command = entry.name,
         orvik_id = std::move(*orvik_id), ref_id = std::move(*ref_id), task_id = std::move(*task_id),
         action = std::move(*action)]() -> std::expected<Json, std::string> {
            auto resolution = focus::resolve_owner_task_file(orvik_id, ref_id, task_id, action);
            if (!resolution)
                return std::unexpected(resolution.error());
            if (auto* unavailable = std::get_if<transfers::LocalResourceUnavailable>(&*resolution))
                return transfers::local_resource_unavailable_result(unavailable->reason, unavailable->message);
            auto const& file = std::get<transfers::ResolvedResource>(*resolution);
            auto admission = gateway::desktop_native_mutation_admission(command);
            if (!admission)
                return std::unexpected(admission.error());
            if (action == "save_a_copy")
                return labelled_step("save file copy", [&] {
                    return transfers::save_local_file_copy_from_path(file.path, file.file_name, ask);
                });
            bool open = action == "open";
            return labelled_step(open ? "open owner task file" : "reveal owner task file",
                                 [&]() -> std::expected<Json, std::string> {
                                     auto handed = focus::hand_owner_task_file_to_os(
                                         file.path, file.file_name,
                                         open ? transfers::local_file_open_native(files)
                                              : transfers::local_file_reveal_native(files));
                                     if (!handed)
                                         return std::unexpected(handed.error());
                                     return transfers::local_resource_action_result(open ? "opened" : "revealed",
                                                                                    file.file_name);
                                 });
        },
        std::move(reply));
}

constexpr std::array<BuiltBody, 2> kTaskFiles = { {
    { "desktop_owner_task_file_action", owner_task_file_action },
    { "desktop_owner_task_files", owner_task_files },
} };

}

std::span<BuiltBody const> task_file_bodies() { return kTaskFiles; }

}
