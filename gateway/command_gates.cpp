/*
 * Decides by command name whether a command may go ahead. The three admission gates first look the
 * name up in the classification tables and then ask for the mutation admission, handing the guard
 * to the caller, who keeps the admission by keeping the guard. The two checks at the end consult
 * the tables alone and take nothing. Refusals are plain text or a Permission runtime error,
 * depending on the gate.
 */
#include "gateway/command_gates.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillmere::gateway {

namespace {

constexpr std::array<std::string_view, 4> kRecoveryReads = {
    "desktop_upgrade_status",
    "desktop_network_mode_get",
    "desktop_owner_device_list",
    "desktop_owner_device_reconcile_jobs",
};

RuntimeSurfaceError permission_error(std::string message)
{
    return RuntimeSurfaceError::make(RuntimeFailureCategory::Permission, std::move(message));
}

// Same admission as the native gate, with the refusal text wrapped for callers that report runtime
// errors.
std::expected<MutationAdmissionGuard, RuntimeSurfaceError> admit_as_runtime_error()
{
    auto guard = acquire_native_mutation_admission();
    if (!guard)
        return std::unexpected(permission_error(guard.error()));
    return std::move(*guard);
}

}

bool table_contains(std::span<std::string_view const> table, std::string_view name)
{
    // Sizes are compared first, so memcmp reads no more bytes than either view holds. A prefix
    // such as desktop_append therefore cannot match a longer entry.
    for (auto entry : table)
        if (entry.size() == name.size() && std::memcmp(entry.data(), name.data(), name.size()) == 0)
            return true;
    return false;
}

std::expected<MutationAdmissionGuard, std::string> desktop_native_mutation_admission(std::string_view command)
{
    // The lookup comes before the admission, so an unclassified name is refused without touching
    // the lock.
    if (!table_contains(DESKTOP_MUTATING_COMMANDS, command))
        return std::unexpected(kUnclassifiedDeviceChange);
    return acquire_native_mutation_admission();
}

std::expected<MutationAdmissionGuard, RuntimeSurfaceError> desktop_runtime_mutation_admission(std::string_view command)
{
    if (!table_contains(DESKTOP_MUTATING_COMMANDS, command))
        return std::unexpected(permission_error(kUnclassifiedDeviceChange));
    return admit_as_runtime_error();
}

std::expected<MutationAdmissionGuard, RuntimeSurfaceError> desktop_read_recovery_admission(std::string_view command)
{
    // A name must be known, be a read and be on the recovery list; being listed above is not
    // enough if the generated tables disagree.
    if (!table_contains(kCommandNameTable, command) || !table_contains(kReadCommandTable, command)
        || !table_contains(kRecoveryReads, command))
        return std::unexpected(permission_error(kUnclassifiedDeviceChange));
    return admit_as_runtime_error();
}

std::expected<void, std::string> desktop_task_projection_read_check(std::string_view command)
{
    if (!table_contains(kReadCommandTable, command) || table_contains(DESKTOP_MUTATING_COMMANDS, command))
        return std::unexpected(kUnclassifiedRead);
    return {};
}

std::expected<void, std::string> desktop_removal_action_check(std::string_view command)
{
    if (!table_contains(DESKTOP_MUTATING_COMMANDS, command))
        return std::unexpected(kUnclassifiedRemovalAction);
    return {};
}

}
