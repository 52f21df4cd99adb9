#pragma once
// Passing on a file that is already on this computer without the page
// ever holding its path: the file is named by the daemon's opaque resource
// reference (or by a direct file's transfer id, exchanged for a reference
// first) and goes to exactly one contact or one group of the orvik over
// /api/v1/local-resource/share; what became of one contact share is read
// back by the page's operation id over /share/status. Nothing is kept here.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kLocalShareLimit { 30000 };
inline constexpr std::chrono::milliseconds kLocalShareStatusLimit { 15000 };

// The arguments of one share, untrimmed as the page sent them.
struct LocalShareRequest {
    std::optional<std::string> resource_ref;
    std::optional<std::string> transfer_id;
    std::optional<std::string> contact_id;
    std::optional<std::string> group_id;
    std::optional<std::string> operation_id;
};

// The share against one orvik's daemon: the share answer, the unavailable
// answer, or a failure text.
std::expected<Json, std::string> share_local_resource_for_record(daemon_link::RegistryRecord const& record,
                                                                 std::string const& resource_ref,
                                                                 std::optional<std::string> const& contact_id,
                                                                 std::optional<std::string> const& group_id,
                                                                 std::optional<std::string> const& operation_id);

// The status read of one contact share: the status answer or a failure text.
std::expected<Json, std::string> file_share_status_for_record(daemon_link::RegistryRecord const& record,
                                                              std::string const& operation_id,
                                                              std::string const& contact_id,
                                                              std::optional<std::string> const& transfer_id);

// The blocking work of desktop_local_resource_share (the caller holds the
// mutation admission for all of it).
std::expected<Json, std::string> local_resource_share_blocking(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id,
                                                               LocalShareRequest const& request);

// The blocking work of desktop_local_resource_share_status.
std::expected<Json, std::string> local_resource_share_status_blocking(daemon_link::ProjectionLive& live,
                                                                      std::string const& orvik_id,
                                                                      std::string const& operation_id,
                                                                      std::string const& contact_id,
                                                                      std::optional<std::string> const& transfer_id);

}
