#pragma once
// The owner's collaboration commands: each builds one JSON body in snake
// case from the page's arguments and sends it to one of the daemon's owner
// routes under /api/v1/collaboration/, answering the owner-route answer
// unchanged. Nothing is trimmed or validated here: the daemon judges every
// value, and `origin` and `action` pass through exactly as the page sent them.

#include "common/json.h"
#include "features/focus/owner_route.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::groups {

inline constexpr char const* kCollaborationRead = "/api/v1/collaboration/read";
inline constexpr char const* kCollaborationInvites = "/api/v1/collaboration/invites";
inline constexpr char const* kCollaborationProposals = "/api/v1/collaboration/proposals/list";
inline constexpr char const* kCollaborationAction = "/api/v1/collaboration/action";
inline constexpr char const* kCollaborationContinue = "/api/v1/collaboration/continue";
inline constexpr char const* kCollaborationProposalStart = "/api/v1/collaboration/proposals/start";
inline constexpr char const* kCollaborationProposalDismiss = "/api/v1/collaboration/proposals/dismiss";
inline constexpr char const* kCollaborationOwnOrvikAccept = "/api/v1/collaboration/own-orvik-accept";

common::Json collaboration_read_body(common::Json origin, common::Json action);
common::Json collaboration_action_body(common::Json origin, common::Json action, std::string request_id,
                                       std::optional<std::string> name);
common::Json collaboration_continue_body(common::Json origin, std::string task_id, std::string expected_episode,
                                         std::string request_id, std::optional<std::string> note);
common::Json collaboration_proposal_start_body(std::string proposal_id, std::vector<std::string> member_refs);
common::Json collaboration_proposal_dismiss_body(std::string proposal_id);
common::Json collaboration_own_orvik_accept_body(std::string task_id, std::string from_orvik);

// The blocking work of a write: the orvik's registry record (its failure
// text is the command's failure, and nothing is sent), then one request.
std::expected<common::Json, std::string> collaboration_write(std::string const& orvik_id, std::string const& route,
                                                             common::Json const& body);

}
