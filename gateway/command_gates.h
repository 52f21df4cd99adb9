#pragma once
// The command classification tables (generated from the page's command
// registry) and the admission gates that look a command up in them before
// taking the mutation admission. A body whose name a build left out of its
// table refuses instead of changing the device without the admission.

#include "gateway/admission.h"
#include "gateway/surface_errors.h"

#include "command_tables.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::gateway {

inline constexpr auto const& DESKTOP_MUTATING_COMMANDS = generated::kMutatingCommands;
inline constexpr auto const& kReadCommandTable = generated::kReadCommands;
inline constexpr auto const& kCommandNameTable = generated::kCommandNames;
inline constexpr auto const& kRuntimeAcquisitionCommandTable = generated::kRuntimeAcquisitionCommands;

inline constexpr char const* kUnclassifiedDeviceChange =
    "Quillmere blocked an unclassified device change. Please update the app.";
inline constexpr char const* kUnclassifiedOrvikAction =
    "Quillmere blocked an unclassified ORvik action. Please update the app.";
inline constexpr char const* kUnclassifiedRead = "Quillmere blocked an unclassified read. Please update the app.";
inline constexpr char const* kUnclassifiedRemovalAction =
    "Quillmere blocked an unclassified removal action. Please update the app.";

// Exact, byte for byte: no trimming, no case folding, no prefixes. Allocates
// nothing.
bool table_contains(std::span<std::string_view const> table, std::string_view name);

std::expected<MutationAdmissionGuard, std::string> desktop_native_mutation_admission(std::string_view command);
std::expected<MutationAdmissionGuard, RuntimeSurfaceError> desktop_runtime_mutation_admission(std::string_view command);
std::expected<MutationAdmissionGuard, RuntimeSurfaceError> desktop_read_recovery_admission(std::string_view command);

// The task projection read: a read and not a device change.
std::expected<void, std::string> desktop_task_projection_read_check(std::string_view command);
// The removal commands: their own name among the device changes; no admission.
std::expected<void, std::string> desktop_removal_action_check(std::string_view command);

}
