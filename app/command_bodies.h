#pragma once
// The command bodies the handler runs, by name. A body decodes its
// arguments, then answers through `reply` exactly once: a synchronous body
// before it returns, an asynchronous one (called on an async worker) through
// its runner.

#include "app/command_catalog.h"
#include "app/command_handler.h"
#include "features/focus/dropped_paths.h"
#include "features/transfers/local_file_copy.h"
#include "gateway/command_args.h"
#include "gateway/runners.h"

#include <atomic>
#include <exception>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quillmere::app {

using BodyFn = void (*)(CommandHandlerInputs const& inputs, CommandEntry const& entry, common::Json args,
                        platform::Reply reply);

struct BuiltBody {
    std::string_view name;
    BodyFn body;
};

// Tables kept beside the main one, one per group of commands, so each
// group's bodies live in their own file.
std::span<BuiltBody const> release_bodies(); // record, update check, command-line copy
std::span<BuiltBody const> install_bodies(); // verification, repair, install location
std::span<BuiltBody const> network_bodies(); // network mode, offline update
std::span<BuiltBody const> roster_bodies(); // names, letters, archive, default, new orviks
std::span<BuiltBody const> skill_bodies(); // an orvik's skill catalog and the import from a chosen folder
std::span<BuiltBody const> conversation_bodies(); // the Chats list: summaries, activity probe
std::span<BuiltBody const> group_bodies(); // group rooms
std::span<BuiltBody const> group_file_bodies(); // group files, attachments and their delivery
std::span<BuiltBody const> contact_bodies(); // contacts, reply requests, local delete, hidden rooms
std::span<BuiltBody const> reads_bodies(); // read cursors, read state, exact reads, read snapshots
std::span<BuiltBody const> request_bodies(); // connection requests, invites, introductions, search
std::span<BuiltBody const> drop_bodies(); // the window's file drops
std::span<BuiltBody const> transfer_bodies(); // a conversation's files, file offers and their answers
std::span<BuiltBody const> collaboration_bodies(); // the owner's collaboration routes
std::span<BuiltBody const> backup_bodies(); // the feedback line and backups
std::span<BuiltBody const> quarantine_bodies(); // files kept aside and the owner's keep or delete
std::span<BuiltBody const> sharing_bodies(); // direct file sends and local file shares
std::span<BuiltBody const> file_send_bodies(); // a file's estimate and its kept send operation
std::span<BuiltBody const> local_file_bodies(); // received files: open, show in folder, save a copy
std::span<BuiltBody const> task_file_bodies(); // the files a task carries: read, open, show in folder, save a copy
std::span<BuiltBody const> account_bodies(); // the online account through its bridge
std::span<BuiltBody const> sessions_bodies(); // connect codes, seat rules, opening an AI program
std::span<BuiltBody const> focus_bodies(); // the owner line and the task projection
std::span<BuiltBody const> notification_bodies(); // notification preferences, permission, policy, posts
std::span<BuiltBody const> removal_bodies(); // removing Quillmere from this computer
std::span<BuiltBody const> device_bodies(); // the owner's linked phones

// Answers the call with an owner-facing failure text.
inline void fail(platform::Reply& reply, std::string text)
{
    reply(std::unexpected(common::Json(std::move(text))));
}

// A command whose one argument is `orvikId`: `work(projection, orvik_id)`
// runs on the blocking pool once the id is read.
template <typename Work>
void blocking_for_orvik(CommandHandlerInputs const& inputs, CommandEntry const& entry, common::Json const& args,
                        platform::Reply reply, Work work)
{
    auto orvik_id = gateway::CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), work = std::move(work)] {
            return work(*live, orvik_id);
        },
        std::move(reply));
}

// The first failed read of a list of argument reads, else nothing: each read
// stands alone, so reading them all first fails as reading them in turn would.
template<typename... Reads>
std::optional<std::string> first_failure(Reads const&... reads)
{
    std::optional<std::string> failure;
    ((failure || reads ? void() : void(failure = reads.error())), ...);
    return failure;
}

// Runs `work` on the runner the command's catalogue row names, under
// `label`: work whose failure is a text on the text runners (the
// device-change gate for a Mutation row, no gate else), work whose failure
// is a RuntimeSurfaceError on the runtime ones (the acquiring or settling
// gate for those rows, the ungated runtime read else).
template<typename Work>
void on_runner(CommandEntry const& entry, std::string_view label, Work work, platform::Reply reply)
{
    using Failure = typename std::invoke_result_t<Work&>::error_type;
    if constexpr (std::is_same_v<Failure, std::string>) {
        if (entry.runner == gateway::RunnerKind::Mutation)
            return gateway::desktop_mutation_blocking(entry.name, label, std::move(work), std::move(reply));
        gateway::desktop_blocking(label, std::move(work), std::move(reply));
    } else {
        switch (entry.runner) {
        case gateway::RunnerKind::AcquiringMutation:
            return gateway::desktop_acquiring_mutation_blocking(entry.name, label, std::move(work), std::move(reply));
        case gateway::RunnerKind::SettlingMutation:
            return gateway::desktop_settling_mutation_blocking(entry.name, label, std::move(work), std::move(reply));
        default:
            return gateway::desktop_runtime_read_blocking(label, std::move(work), std::move(reply));
        }
    }
}

template<typename Work>
void on_runner(CommandEntry const& entry, Work work, platform::Reply reply)
{
    on_runner(entry, entry.label, std::move(work), std::move(reply));
}

// Once every argument read holds, `then(reply, values...)`; else the first
// failed read's text answers, before any gate.
template<typename Then, typename... T>
void with_args(platform::Reply reply, Then then, std::expected<T, std::string>... reads)
{
    if (auto failure = first_failure(reads...))
        return fail(reply, *failure);
    then(std::move(reply), std::move(*reads)...);
}

// The plain relay: the arguments read, then `work(values...)` on the
// command's runner.
template<typename Work, typename... T>
void relay(CommandEntry const& entry, platform::Reply reply, Work work, std::expected<T, std::string>... reads)
{
    with_args(
        std::move(reply),
        [&entry, &work](platform::Reply reply, T... values) {
            on_runner(entry,
                      [work = std::move(work), values = std::make_tuple(std::move(values)...)] {
                          return std::apply(work, values);
                      },
                      std::move(reply));
        },
        std::move(reads)...);
}

// The one answer of a dialog shown on the main thread, sent at most once;
// a dialog that ends without sending leaves the waiting side with a broken
// promise, which it reads as a channel closed without an answer.
template<typename T>
struct OneAnswer {
    std::promise<T> promise;
    std::atomic<bool> sent { false };

    void send(T value)
    {
        if (!sent.exchange(true))
            promise.set_value(std::move(value));
    }
};

// The native picker for several files under `title` (no filter, no start
// folder), shown on the main thread; its one answer arrives over the
// channel: a chosen path per slot, an empty text for a choice that is no
// file on this computer, no slots when the owner dismissed it. No dialog, or
// one that ends without answering, leaves the channel closed.
using PickedSlots = std::vector<std::string>;
std::future<PickedSlots> show_files_picker(CommandHandlerInputs const& inputs, std::string title);

// Blocking: waits for the picker, then examines each choice in its order; a
// closed channel is the "isn't available" text.
std::expected<std::vector<features::focus::DesktopDroppedPath>, std::string> examine_picked_files(
    std::future<PickedSlots> channel);

// Asks the system save panel on the main thread and waits for the owner
// without a limit.
features::transfers::SaveDestination native_save_destination(CommandHandlerInputs const& inputs);

// One step of a body under its own worker label: a step that dies answers
// the label, " worker stopped: " and why.
template<typename Step>
std::expected<common::Json, std::string> labelled_step(std::string_view label, Step step)
{
    try {
        return step();
    } catch (std::exception const& error) {
        return std::unexpected(std::string(label) + " worker stopped: " + error.what());
    } catch (...) {
        return std::unexpected(std::string(label) + " worker stopped: unknown error");
    }
}

// The body of the command `name`, or nullptr for a name that has none.
BodyFn find_body(std::string_view name);

}
