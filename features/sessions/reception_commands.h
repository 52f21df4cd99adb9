#pragma once
// The reception commands' work: the snapshot and invite-record reads, the
// decision on a request that came through the public link, and a fresh
// pairing code. The bodies in the app decode, gate and hand these off.

#include "common/json.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_state.h"
#include "features/sessions/reception_view.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::features::sessions {

using common::Json;

inline constexpr char kUnsavedLinkNotice[] = "A new invite Quillmere couldn't save may still take requests. Quillmere "
                                             "keeps trying to turn it off. Each request still needs your approval.";

Json reception_orvik_head(daemon_link::ProjectionBot const& orvik);
std::string unsaved_link_notice(daemon_link::ProjectionBot const& orvik);
Json reception_snapshot(daemon_link::ProjectionBot const& orvik, ReceptionInviteView const& view);
Json build_reception_snapshot(daemon_link::ProjectionBot const& orvik);
Json build_reception_invite_records(daemon_link::ProjectionBot const& orvik);
// The tool and its arguments, or "Choose a request first." / "Choose approve or decline.".
std::expected<std::pair<std::string, Json>, std::string> reception_review_args(std::string_view request_id,
                                                                              std::string_view decision);

// The five commands' blocking work, each resolving its orvik first.
std::expected<Json, std::string> reception_snapshot_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id);
std::expected<Json, std::string> reception_invite_records_blocking(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id);
std::expected<Json, gateway::RuntimeSurfaceError> reception_rotate_blocking(daemon_link::ProjectionLive& live,
                                                                           std::string const& orvik_id);
std::expected<Json, std::string> reception_revoke_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                           std::string const& link_id);
std::expected<Json, std::string> reception_review_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                           std::string const& request_id, std::string const& decision);

std::expected<Json, gateway::RuntimeSurfaceError> pairing_code_create(std::string const& orvik_id);

}
