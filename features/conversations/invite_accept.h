#pragma once
// Invite accept: one orvik's daemon is handed an invite link or pairing
// code, then the orvik's pairing state is read back, once more at once if
// the first read fails. The accept may start a resting orvik; the read-back
// never does. The invite is a credential: it goes into the accept's body
// and nowhere else.

#include "common/json.h"
#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::conversations {

// One request to the orvik's daemon: method, path, body, time limit and
// whether a resting runtime may be started for it.
using InviteRequestOp = std::function<std::expected<common::Json, gateway::RuntimeSurfaceError>(
    std::string_view method, std::string_view path, std::optional<std::string> const& body,
    std::chrono::milliseconds limit, bool acquire)>;

// The accept of the trimmed `input` and its read-back on the daemon `request`
// reaches, the accept allowed to start the runtime and each read-back not:
// InviteAcceptAnswer. `record` names the orvik in a failure's detail.
std::expected<common::Json, gateway::RuntimeSurfaceError> invite_accept_with_readback_ops(
    daemon_link::RegistryRecord const& record, std::string const& input, InviteRequestOp const& request);

// desktop_invite_accept {invite, orvikId}: InviteAcceptAnswer.
std::expected<common::Json, gateway::RuntimeSurfaceError> desktop_invite_accept_blocking(std::string const& invite,
                                                                                         std::string const& orvik_id);

}
