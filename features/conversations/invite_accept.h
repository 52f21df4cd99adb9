#pragma once
// Invite accept: one orvik's daemon is handed an invite link or pairing
// code, then the orvik's pairing state is read back, once more at once if
// the first read fails. The accept may start a resting orvik; the read-back
// never does. The invite is a credential: it goes into the accept's body
// and nowhere else.

#include "common/json.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <string>

namespace quillmere::features::conversations {

// desktop_invite_accept {invite, orvikId}: InviteAcceptAnswer.
std::expected<common::Json, gateway::RuntimeSurfaceError> desktop_invite_accept_blocking(std::string const& invite,
                                                                                         std::string const& orvik_id);

}
