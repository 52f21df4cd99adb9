#pragma once
// One change of a room's shared details (its name or announcement) carried
// to the daemon of the orvik the owner edits as, over the daemon's direct
// tool route. The answer counts only when it proves the change was taken for
// this very room.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"

#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::groups {

using common::Json;

// The daemon's acceptance, read from an object of exactly these five keys
// or an array of the five values in this order; nothing when unreadable.
struct GroupMetadataAcceptance {
    std::string group_id;
    std::string state;
    std::uint64_t revision { 0 };
    std::string inner_message_id;
    std::uint64_t recipients { 0 };
    Json to_json() const;
};
std::optional<GroupMetadataAcceptance> read_group_metadata_acceptance(Json const& data);

// Everything after the orvik is found: the tool name (one of three, exact
// bytes), the room, the argument object's own room, the request and the
// acceptance's proof.
std::expected<Json, std::string> group_metadata_update_via_record(daemon_link::RegistryRecord const& record,
                                                                  std::string const& group_id,
                                                                  std::string const& tool_name,
                                                                  Json const& arguments);

// The blocking work of desktop_group_metadata_update.
std::expected<Json, std::string> group_metadata_update(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                       std::string const& group_id, std::string const& tool_name,
                                                       Json const& arguments);

}
