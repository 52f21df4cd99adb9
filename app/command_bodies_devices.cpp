/*
 * Serves the phone commands along a few paths. Listing phones and jobs goes through
 * runtime_read_with, which carries an optional admission into the work. Most changes go through
 * admitted(), which takes the admission on the calling thread and answers there, while three
 * others hand their decoded arguments to relay without taking one here. Runtime errors reach the
 * page as JSON by way of answer(), and argument failures as plain text by way of fail().
 */
#include "app/command_bodies.h"
#include "daemon_link/projection_state.h"
#include "features/devices/owner_device_jobs.h"
#include "features/devices/owner_device_surface.h"
#include "features/devices/pairing_commands.h"
#include "features/devices/phone_link_health.h"
#include "features/devices/private_pairing_code.h"
#include "gateway/command_args.h"
#include "gateway/command_gates.h"
#include "gateway/lock_context.h"
#include "runtime/relaunch.h"
#include "runtime/runtime_start.h"

#include <array>

// The bodies of the owner's linked phones: the merged phone list, the
// phones' Team sync jobs and their retry, the system status with the
// phones' link health, pairing, connect offers, removal and renaming.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
namespace devices = features::devices;

// The reply is taken by reference and called exactly once, so a caller must return right after
// using it on a failure path.
void answer(platform::Reply& reply, std::expected<Json, gateway::RuntimeSurfaceError> result)
{
    if (result)
        reply(std::move(*result));
    else
        reply(std::unexpected(result.error().to_json()));
}

// Runs `work` on the blocking pool with the admission (when one was taken)
// held until it has finished.
template<typename Work>
void runtime_read_with(std::optional<gateway::MutationAdmissionGuard> guard, std::string_view label, Work work,
                       platform::Reply reply)
{
    // The closure is mutable because it clears its own guard and calls work as a non-const object.
    gateway::desktop_runtime_read_blocking(
        label,
        [guard = std::move(guard), work = std::move(work)]() mutable {
            // The thread is marked Admitted only if a guard came along; a plain read runs without
            // the mark.
            std::optional<gateway::ThreadLockScope> scope;
            if (guard)
                scope.emplace(gateway::ThreadLockRole::Admitted);
            auto result = work();
            // The mark is dropped first and the admission second, both before the result is handed
            // back. Without the explicit resets the guard would live as long as the closure, which
            // can outlast the work.
            scope.reset();
            guard.reset();
            return result;
        },
        std::move(reply));
}

void owner_device_list(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto recover = read.optional_boolean("recover");
    auto teammates = read.optional_boolean("teammates");
    // Both flags are decoded before the records are loaded, so a bad argument costs no runtime
    // lookup.
    if (auto failure = first_failure(recover, teammates))
        return fail(reply, *failure);
    auto records = devices::records_for_owner_device_surface();
    if (!records)
        return answer(reply, std::unexpected(runtime::runtime_record_error(records.error())));
    devices::OwnerDeviceListFlags flags { .teammates = teammates->value_or(false) };
    std::optional<gateway::MutationAdmissionGuard> guard;
    // An explicit recover settles the test by itself, and the relaunch permit is then not asked
    // for. With neither, no guard is taken, and the start and relaunch flags keep their defaults.
    if (recover->value_or(false) || runtime::daemon_relaunch_permit(records->primary)) {
        auto admitted = gateway::desktop_read_recovery_admission(entry.name);
        // A refused admission ends the command with that error; it does not fall back to a list
        // without starting.
        if (!admitted)
            return answer(reply, std::unexpected(admitted.error()));
        guard = std::move(*admitted);
        flags.start_allowed = true;
        // Marks that the permit, not the page, led here. With recover true this is false; with
        // recover missing or false and a permit given it is true. start_allowed is true in both
        // cases.
        flags.relaunch_granted = !recover->value_or(false);
    }
    // The records the decision was based on are moved into the work, so it sees the same ones and
    // does not load them again.
    runtime_read_with(std::move(guard), entry.label,
                      [records = std::move(*records), flags] { return devices::owner_device_list_work(records, flags); },
                      std::move(reply));
}

void owner_device_reconcile_jobs(CommandHandlerInputs const&, CommandEntry const& entry, Json args,
                                 platform::Reply reply)
{
    auto recover = CommandArgs(entry.name, args).optional_boolean("recover");
    if (!recover)
        return fail(reply, recover.error());
    std::optional<gateway::MutationAdmissionGuard> guard;
    // Only an explicit recover takes the admission here; no relaunch permit is consulted. The same
    // flag becomes start below, so start is true only when the guard is held.
    if (recover->value_or(false)) {
        auto admitted = gateway::desktop_read_recovery_admission(entry.name);
        if (!admitted)
            return answer(reply, std::unexpected(admitted.error()));
        guard = std::move(*admitted);
    }
    runtime_read_with(std::move(guard), entry.label,
                      [start = recover->value_or(false)] {
                          return devices::owner_device_reconcile_jobs_at(daemon_link::orvik_root_dir(), start);
                      },
                      std::move(reply));
}

void owner_device_reconcile_job_revive(CommandHandlerInputs const&, CommandEntry const& entry, Json args,
                                       platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // Both ids are text, so their order must follow the called function's parameters: job first,
    // then orvik. owner_device_revoke_on_orvik takes its orvik first.
    relay(entry, std::move(reply), devices::owner_device_reconcile_job_revive, read.text("jobId"),
          read.text("orvikId"));
}

void system_status(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    // Answered directly on the calling thread, with neither arguments nor an admission.
    answer(reply, devices::desktop_system_status());
}

// The synchronous phone changes: the arguments read, then the admission for
// the command's own name, held until `work(values...)` has made the answer.
template<typename Work, typename... T>
void admitted(CommandEntry const& entry, platform::Reply reply, Work work, std::expected<T, std::string>... reads)
{
    // The lambda refers to entry and work in this call's frame, so it must not be kept beyond it.
    // The decoded values arrive in the order of reads, which must match the parameters of work.
    with_args(
        std::move(reply),
        [&entry, &work](platform::Reply reply, T... values) {
            // Taken only once the arguments have been read, so a bad argument is reported without
            // asking for an admission.
            auto guard = gateway::desktop_runtime_mutation_admission(entry.name);
            if (!guard)
                return answer(reply, std::unexpected(guard.error()));
            // Comes after the guard so that it is destroyed before it, once the answer has been
            // given.
            gateway::ThreadLockScope scope(gateway::ThreadLockRole::Admitted);
            answer(reply, work(values...));
        },
        std::move(reads)...);
}

void owner_device_pair(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // confirm must be present, but false is a valid reading and goes on to the pairing function as
    // it is.
    admitted(entry, std::move(reply), devices::owner_device_pair, read.text("pairingCode"),
             read.optional_text("displayName"), read.boolean("confirm"));
}

void owner_device_pair_offer(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    // With no reads the value pack is empty, so work is called without arguments, still under the
    // admission.
    admitted(entry, std::move(reply), devices::owner_device_pair_offer);
}

void owner_device_pair_accept(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    admitted(entry, std::move(reply), devices::owner_device_pair_accept, read.text("rendezvous"),
             read.boolean("confirm"));
}

void owner_device_pair_decline(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    admitted(entry, std::move(reply), devices::owner_device_pair_decline, read.text("rendezvous"));
}

void device_connect_offer(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    // A missing orvikId is not a failure: the offer function receives an empty optional.
    admitted(entry, std::move(reply), devices::device_connect_offer, read.text("deviceId"),
             read.optional_text("orvikId"));
}

void owner_device_revoke(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    admitted(entry, std::move(reply), devices::owner_device_revoke, read.text("id"), read.boolean("confirm"));
}

void owner_device_revoke_on_orvik(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                                  platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(
        entry, std::move(reply),
        [live = &inputs.projection](std::string const& orvik_id, std::string const& id, bool confirm) {
            return devices::owner_device_revoke_on_orvik(*live, orvik_id, id, confirm);
        },
        read.text("orvikId"), read.text("id"), read.boolean("confirm"));
}

void owner_device_rename(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    relay(entry, std::move(reply), devices::owner_device_rename, read.text("id"), read.text("name"));
}

// A local command: the clipboard is the main thread's, and the kept code
// is held only for the moment of the copy.
void copy_pairing_code(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto reference = CommandArgs(entry.name, args).text("reference");
    if (!reference)
        return fail(reply, reference.error());
    auto copied = devices::copy_pairing_code(*reference, [clipboard = inputs.clipboard](std::string_view text) {
        // Without a clipboard this yields false, the same as a failed write, so copy_pairing_code
        // learns of both in one way.
        return clipboard && clipboard->write_text(text);
    });
    if (!copied)
        return fail(reply, copied.error());
    // Success is answered with null, so the code itself does not go back to the page.
    reply(Json(nullptr));
}

// Rows are in ascending order of name; the underscore sorts before s, which puts
// reconcile_job_revive ahead of reconcile_jobs.
constexpr std::array<BuiltBody, 13> kDevices = { {
    { "desktop_copy_pairing_code", copy_pairing_code },
    { "desktop_device_connect_offer", device_connect_offer },
    { "desktop_owner_device_list", owner_device_list },
    { "desktop_owner_device_pair", owner_device_pair },
    { "desktop_owner_device_pair_accept", owner_device_pair_accept },
    { "desktop_owner_device_pair_decline", owner_device_pair_decline },
    { "desktop_owner_device_pair_offer", owner_device_pair_offer },
    { "desktop_owner_device_reconcile_job_revive", owner_device_reconcile_job_revive },
    { "desktop_owner_device_reconcile_jobs", owner_device_reconcile_jobs },
    { "desktop_owner_device_rename", owner_device_rename },
    { "desktop_owner_device_revoke", owner_device_revoke },
    { "desktop_owner_device_revoke_on_orvik", owner_device_revoke_on_orvik },
    { "desktop_system_status", system_status },
} };

}

std::span<BuiltBody const> device_bodies()
{
    return kDevices;
}

}
