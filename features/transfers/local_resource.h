#pragma once
// Files the daemon keeps on this computer, named by its opaque resource
// reference or by a direct conversation's exact transfer id, never by a
// path from the page. The daemon checks the bytes on every question; the
// desktop decides nothing about availability itself.

#include "common/json.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kLocalResourceLimit { 8000 };

// The reference trimmed at both ends; an empty one fails with the owner's
// sentence for a reference that no longer holds.
std::expected<std::string, std::string> local_resource_ref_arg(std::string_view text);

// The daemon's reason and sentence for a file that is not here.
struct LocalResourceUnavailable {
    std::string reason;
    std::string message;
};

// The unavailable form: `status` exactly "unavailable" with a reason and a
// sentence that are not blank (both trimmed); anything else is not one.
std::optional<LocalResourceUnavailable> local_resource_unavailable(Json const& data);

// The transfer's owner-local view {state, message, file_name, file_size,
// resource_ref}: available with a trimmed reference, or the daemon's
// trimmed reason and sentence; else a failure text.
std::expected<Json, std::string> transfer_local_resource_view_for_record(daemon_link::RegistryRecord const& record,
                                                                         std::string_view transfer_id);

// The view reduced to the file's reference, or the reason there is none.
using LocalResourceReference = std::variant<std::string, LocalResourceUnavailable>;
std::expected<LocalResourceReference, std::string> transfer_local_resource_for_record(
    daemon_link::RegistryRecord const& record, std::string_view transfer_id);

}
