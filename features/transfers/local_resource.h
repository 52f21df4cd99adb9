#pragma once
// Files the daemon keeps on this computer, named by its opaque resource
// reference or by a direct conversation's exact transfer id, never by a
// path from the page. The daemon checks the bytes on every question; the
// desktop decides nothing about availability itself.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "features/transfers/local_resource_record.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kLocalResourceLimit { 8000 };

// The transfer's owner-local view {state, message, file_name, file_size,
// resource_ref}: available with a trimmed reference, or the daemon's
// trimmed reason and sentence; else a failure text.
std::expected<Json, std::string> transfer_local_resource_view_for_record(daemon_link::RegistryRecord const& record,
                                                                         std::string_view transfer_id);

// The view reduced to the file's reference, or the reason there is none.
using LocalResourceReference = std::variant<std::string, LocalResourceUnavailable>;
std::expected<LocalResourceReference, std::string> transfer_local_resource_for_record(
    daemon_link::RegistryRecord const& record, std::string_view transfer_id);

inline constexpr char const* kChooseFileAction = "Choose a file action from the card.";
inline constexpr char const* kChooseOneFileToActOn = "Choose one exact file to act on.";

// One POST /api/v1/local-resource/resolve. A resolved path is taken only
// when absolute and a regular file; anything else is "The file response was not readable. Check the card again."
std::expected<LocalResourceResolution, std::string> resolve_local_resource_for_record(
    daemon_link::RegistryRecord const& record, std::string_view reference);

// The work of desktop_transfer_local_resource.
std::expected<Json, std::string> desktop_transfer_local_resource(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string_view transfer_id);

// What the resource action acts on: the file with the orvik's data folder,
// or the daemon's unavailable verdict.
struct ResourceTarget {
    LocalResourceResolution resolution;
    std::optional<std::filesystem::path> data_dir;
};

// The resolve step of desktop_local_resource_action: the orvik, then
// exactly one of the reference and the transfer id.
std::expected<ResourceTarget, std::string> local_resource_target(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string_view resource_ref,
                                                                 std::string_view transfer_id);

}
