/*
 * Opens, reveals, copies and describes received files for the desktop commands. Handlers decode
 * their arguments, answer a failed read at once and otherwise queue a closure that owns its
 * strings. Plain runs use desktop_blocking; the copy by file name uses desktop_mutation_blocking,
 * and local_resource_action takes an admission itself when its action needs one. Both copying
 * paths get their destination from native_save_destination, which lets a worker ask the main
 * thread for a save panel and wait for the answer.
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_state.h"
#include "features/transfers/download_mark.h"
#include "features/transfers/local_file_copy.h"
#include "features/transfers/local_files.h"
#include "features/transfers/local_resource.h"
#include "gateway/command_args.h"
#include "gateway/command_gates.h"
#include "gateway/runners.h"

#include <array>
#include <atomic>
#include <exception>
#include <future>
#include <memory>

// Received files on this computer: open, show in folder and save a copy of
// a file named by its bare name, by the daemon's resource reference or by
// its exact transfer id, and the transfer's owner-local view.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace transfers = features::transfers;

// The strings are moved out of their std::expected wrappers only after first_failure has found no
// error, and they are not used here again.
void open_local_file(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto file_name = read.text("fileName");
    if (auto failure = first_failure(orvik_id, file_name))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [files = inputs.files, orvik_id = std::move(*orvik_id), file_name = std::move(*file_name)] {
            return transfers::desktop_open_local_file(orvik_id, file_name, files);
        },
        std::move(reply));
}

void reveal_local_file(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto file_name = read.text("fileName");
    auto scope = read.optional_text("scope");
    if (auto failure = first_failure(orvik_id, file_name, scope))
        return fail(reply, *failure);
    // scope has two layers: the std::expected was tested above, and the optional inside it becomes
    // an empty string when absent. A missing scope and an empty one are therefore the same to the
    // callee.
    gateway::desktop_blocking(
        entry.label,
        [files = inputs.files, orvik_id = std::move(*orvik_id), file_name = std::move(*file_name),
         scope = scope->value_or("")] {
            return transfers::desktop_reveal_local_file(orvik_id, file_name, scope, files);
        },
        std::move(reply));
}

// Building ask does not open a panel; the closure only carries it, and the panel is requested when
// the copy calls it on the worker.
void save_local_file_copy(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                          platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto file_name = read.text("fileName");
    if (auto failure = first_failure(orvik_id, file_name))
        return fail(reply, *failure);
    // The admission is taken before the file is resolved and held until the
    // copy is written, the time in the panel included.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [ask = native_save_destination(inputs), orvik_id = std::move(*orvik_id), file_name = std::move(*file_name)] {
            return transfers::desktop_save_local_file_copy(orvik_id, file_name, ask);
        },
        std::move(reply));
}

// Needs the projection but neither the file opener nor the save panel, and takes no mutation
// admission in this handler.
void transfer_local_resource(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                             platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto transfer_id = read.text("transferId");
    if (auto failure = first_failure(orvik_id, transfer_id))
        return fail(reply, *failure);
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), transfer_id = std::move(*transfer_id)] {
            return transfers::desktop_transfer_local_resource(*live, orvik_id, transfer_id);
        },
        std::move(reply));
}

// One command covers three actions on a file named by resourceRef or transferId. Both are optional
// in decoding, and this handler does not demand that one of them is present.
void local_resource_action(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                           platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto action_arg = read.text("action");
    auto resource_ref = read.optional_text("resourceRef");
    auto transfer_id = read.optional_text("transferId");
    if (auto failure = first_failure(orvik_id, action_arg, resource_ref, transfer_id))
        return fail(reply, *failure);
    // The action is trimmed before it is compared, and case matters: "Open" is refused. An unknown
    // action is answered before any work is queued, which lets the closure treat whatever is
    // neither open nor reveal as save_a_copy.
    std::string action(daemon_link::trim_unicode(*action_arg));
    if (action != "open" && action != "reveal" && action != "save_a_copy")
        return fail(reply, transfers::kChooseFileAction);
    // The plain runner is used because the need for an admission depends on the action, which the
    // runner does not know. Open and reveal proceed without one; the save branch asks for its own
    // under the command's name.
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, files = inputs.files, ask = native_save_destination(inputs), command = entry.name,
         orvik_id = std::move(*orvik_id), action = std::move(action), resource_ref = resource_ref->value_or(""),
         transfer_id = transfer_id->value_or("")]() -> std::expected<Json, std::string> {
            // An absent reference arrives as an empty string, and with both given the choice
            // between them is made inside local_resource_target.
            auto target = transfers::local_resource_target(*live, orvik_id, resource_ref, transfer_id);
            if (!target)
                return std::unexpected(target.error());
            // An unavailable file is not treated like a failed lookup: it gets a result built from
            // its reason and message. This test must come before the std::get below, which throws
            // if the variant holds another alternative.
            if (auto* unavailable = std::get_if<transfers::LocalResourceUnavailable>(&target->resolution))
                return transfers::local_resource_unavailable_result(unavailable->reason, unavailable->message);
            auto const& file = std::get<transfers::ResolvedResource>(target->resolution);
            // The opening step receives the data directory, the download mark check and the native
            // opener as parameters, so the rules for opening in place lie in open_file_in_place.
            // The "opened" result is built only after it succeeds.
            if (action == "open")
                return labelled_step("open local resource", [&]() -> std::expected<Json, std::string> {
                    auto opened = transfers::open_file_in_place(file.path, file.file_name, target->data_dir,
                                                                transfers::has_download_mark,
                                                                transfers::local_file_open_native(files));
                    if (!opened)
                        return std::unexpected(opened.error());
                    return transfers::local_resource_action_result("opened", file.file_name);
                });
            // local_file_reveal_native returns a callable that is invoked at once with the path as
            // a string. Its error is passed on unchanged, and only success gives "revealed".
            if (action == "reveal")
                return labelled_step("reveal local resource", [&]() -> std::expected<Json, std::string> {
                    auto shown = transfers::local_file_reveal_native(files)(file.path.string());
                    if (!shown)
                        return std::unexpected(shown.error());
                    return transfers::local_resource_action_result("revealed", file.file_name);
                });
            // Only the copy changes the device: the admission is held from
            // before the panel until the copy is written.
            auto admission = gateway::desktop_native_mutation_admission(command);
            if (!admission)
                return std::unexpected(admission.error());
            // admission is a local of the closure and is not read again; it matters by staying in
            // scope until this step has returned. Moving it into a narrower block would end it
            // before the copy is written.
            return labelled_step("save file copy", [&] {
                return transfers::save_local_file_copy_from_path(file.path, file.file_name, ask);
            });
        },
        std::move(reply));
}

// The rows keep the order of the name, and the count must follow when a row is added or removed.
constexpr std::array<BuiltBody, 5> kLocalFiles = { {
    { "desktop_local_resource_action", local_resource_action },
    { "desktop_open_local_file", open_local_file },
    { "desktop_reveal_local_file", reveal_local_file },
    { "desktop_save_local_file_copy", save_local_file_copy },
    { "desktop_transfer_local_resource", transfer_local_resource },
} };

}

// The returned function must be called off the main thread: it waits for an answer that the panel
// can give only after the main thread has run the work handed to it. It copies the panel handle
// but points at main_thread, which has to outlive it. Without a panel it returns an error at once.
transfers::SaveDestination native_save_destination(CommandHandlerInputs const& inputs)
{
    return [panel = inputs.save_panel, main = &inputs.main_thread](std::string const& suggested) -> platform::SaveChoice {
        if (!panel)
            return std::unexpected(std::string("no save panel"));
        // The answer sits behind a shared_ptr because the task and the panel's callback each need
        // a handle to it, and a std::promise cannot be copied. The future is taken before the task
        // is handed over, so the result has a receiver however soon the user chooses.
        auto answer = std::make_shared<OneAnswer<platform::SaveChoice>>();
        auto chosen = answer->promise.get_future();
        bool handed = main->run_on_main([panel, answer, suggested] {
            panel->choose(suggested, [answer](platform::SaveChoice choice) { answer->send(std::move(choice)); });
        });
        // If the main thread did not accept the task, nobody will send an answer, so returning
        // here avoids a wait without end.
        if (!handed)
            return std::unexpected(std::string("the main thread has ended"));
        try {
            return chosen.get();
        } catch (std::future_error const&) {
            return std::unexpected(std::string("the save panel went away"));
        }
    };
}

std::span<BuiltBody const> local_file_bodies() { return kLocalFiles; }

}
