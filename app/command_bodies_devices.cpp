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
    gateway::desktop_runtime_read_blocking(
        label,
        [guard = std::move(guard), work = std::move(work)]() mutable {
            std::optional<gateway::ThreadLockScope> scope;
            if (guard)
                scope.emplace(gateway::ThreadLockRole::Admitted);
            auto result = work();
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
    if (auto failure = first_failure(recover, teammates))
        return fail(reply, *failure);
    auto records = devices::records_for_owner_device_surface();
    if (!records)
        return answer(reply, std::unexpected(runtime::runtime_record_error(records.error())));
    devices::OwnerDeviceListFlags flags { .teammates = teammates->value_or(false) };
    std::optional<gateway::MutationAdmissionGuard> guard;
    if (recover->value_or(false) || runtime::daemon_relaunch_permit(records->primary)) {
        auto admitted = gateway::desktop_read_recovery_admission(entry.name);
        if (!admitted)
            return answer(reply, std::unexpected(admitted.error()));
        guard = std::move(*admitted);
        flags.start_allowed = true;
        flags.relaunch_granted = !recover->value_or(false);
    }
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
    auto job_id = read.text("jobId");
    auto orvik_id = read.text("orvikId");
    if (auto failure = first_failure(job_id, orvik_id))
        return fail(reply, *failure);
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [job_id = std::move(*job_id), orvik_id = std::move(*orvik_id)] {
            return devices::owner_device_reconcile_job_revive(job_id, orvik_id);
        },
        std::move(reply));
}

void system_status(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    answer(reply, devices::desktop_system_status());
}

// The synchronous phone changes: the admission for the command's own name,
// held until the answer is made.
template<typename Work>
void admitted(CommandEntry const& entry, platform::Reply& reply, Work work)
{
    auto guard = gateway::desktop_runtime_mutation_admission(entry.name);
    if (!guard)
        return answer(reply, std::unexpected(guard.error()));
    gateway::ThreadLockScope scope(gateway::ThreadLockRole::Admitted);
    answer(reply, work());
}

void owner_device_pair(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto code = read.text("pairingCode");
    auto name = read.optional_text("displayName");
    auto confirm = read.boolean("confirm");
    if (auto failure = first_failure(code, name, confirm))
        return fail(reply, *failure);
    admitted(entry, reply, [&] { return devices::owner_device_pair(*code, *name, *confirm); });
}

void owner_device_pair_offer(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    admitted(entry, reply, [] { return devices::owner_device_pair_offer(); });
}

void owner_device_pair_accept(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto rendezvous = read.text("rendezvous");
    auto confirm = read.boolean("confirm");
    if (auto failure = first_failure(rendezvous, confirm))
        return fail(reply, *failure);
    admitted(entry, reply, [&] { return devices::owner_device_pair_accept(*rendezvous, *confirm); });
}

void owner_device_pair_decline(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto rendezvous = CommandArgs(entry.name, args).text("rendezvous");
    if (!rendezvous)
        return fail(reply, rendezvous.error());
    admitted(entry, reply, [&] { return devices::owner_device_pair_decline(*rendezvous); });
}

void device_connect_offer(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto device_id = read.text("deviceId");
    auto orvik_id = read.optional_text("orvikId");
    if (auto failure = first_failure(device_id, orvik_id))
        return fail(reply, *failure);
    admitted(entry, reply, [&] { return devices::device_connect_offer(*device_id, *orvik_id); });
}

void owner_device_revoke(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto id = read.text("id");
    auto confirm = read.boolean("confirm");
    if (auto failure = first_failure(id, confirm))
        return fail(reply, *failure);
    admitted(entry, reply, [&] { return devices::owner_device_revoke(*id, *confirm); });
}

void owner_device_revoke_on_orvik(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                                  platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    auto id = read.text("id");
    auto confirm = read.boolean("confirm");
    if (auto failure = first_failure(orvik_id, id, confirm))
        return fail(reply, *failure);
    gateway::desktop_settling_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), id = std::move(*id), confirm = *confirm] {
            return devices::owner_device_revoke_on_orvik(*live, orvik_id, id, confirm);
        },
        std::move(reply));
}

void owner_device_rename(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto id = read.text("id");
    auto name = read.text("name");
    if (auto failure = first_failure(id, name))
        return fail(reply, *failure);
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [id = std::move(*id), name = std::move(*name)] { return devices::owner_device_rename(id, name); },
        std::move(reply));
}

// A local command: the clipboard is the main thread's, and the kept code
// is held only for the moment of the copy.
void copy_pairing_code(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto reference = CommandArgs(entry.name, args).text("reference");
    if (!reference)
        return fail(reply, reference.error());
    auto copied = devices::copy_pairing_code(*reference, [clipboard = inputs.clipboard](std::string_view text) {
        return clipboard && clipboard->write_text(text);
    });
    if (!copied)
        return fail(reply, copied.error());
    reply(Json(nullptr));
}

constexpr std::array<BuiltBody, 13> kDevices = { {
    { "desktop_copy_pairing_code", copy_pairing_code, true },
    { "desktop_device_connect_offer", device_connect_offer, true },
    { "desktop_owner_device_list", owner_device_list, true },
    { "desktop_owner_device_pair", owner_device_pair, true },
    { "desktop_owner_device_pair_accept", owner_device_pair_accept, true },
    { "desktop_owner_device_pair_decline", owner_device_pair_decline, true },
    { "desktop_owner_device_pair_offer", owner_device_pair_offer, true },
    { "desktop_owner_device_reconcile_job_revive", owner_device_reconcile_job_revive, true },
    { "desktop_owner_device_reconcile_jobs", owner_device_reconcile_jobs, true },
    { "desktop_owner_device_rename", owner_device_rename, true },
    { "desktop_owner_device_revoke", owner_device_revoke, true },
    { "desktop_owner_device_revoke_on_orvik", owner_device_revoke_on_orvik, true },
    { "desktop_system_status", system_status, true },
} };

}

std::span<BuiltBody const> device_bodies()
{
    return kDevices;
}

}
