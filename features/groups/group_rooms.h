#pragma once
// The room reads: which rooms an orvik is in or was invited to, who is in
// one room and who was invited to it, and how the room is set up. Daemon
// rows are rebuilt with fixed members, so the page reads the same keys
// whatever the daemon left out.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <expected>
#include <string>

namespace quillmere::features::groups {

using common::Json;

// Each builder walks the daemon's rows in order and keeps that order; a row
// of any shape becomes a normalised row or is dropped.
Json normalize_group_rows_from(Json const& rows); // GroupRow; dropped without a group id
Json normalize_group_member_rows(Json const& rows); // GroupMemberRow; dropped without an id
Json normalize_group_invitation_rows(Json const& rows); // GroupInvitationRow; dropped without a contact key or state

// The blocking works of desktop_group_list, desktop_group_members and
// desktop_group_settings.
std::expected<Json, std::string> group_list(daemon_link::ProjectionLive& live, std::string const& orvik_id);
std::expected<Json, std::string> group_members(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                               std::string const& group_id);
std::expected<Json, std::string> group_settings(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                std::string const& group_id);

}
