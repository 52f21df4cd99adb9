#pragma once
// The desktop's side of the local sockets it shares with the daemons: the
// endpoints, guard and line I/O of wire/endpoint.h, and the peer check (a
// daemon of this user, the very daemon executable, untraced, the same
// process from one check to the next).

#include "notify/wire/endpoint.h"
#include "platform/peer_identity.h"

#include <filesystem>
#include <optional>

namespace quillmere::notify {

// A daemon peer verified once at connect, asked again on demand: still the
// same process, of this user, running the located daemon executable.
struct VerifiedPeer {
    int fd;
    std::filesystem::path daemon;
    platform::PeerIdentity identity;
    bool is_current() const;
};
// The peer of `fd` when it is a daemon of this user (the executable
// agentd_locator::locate_agentd names).
std::optional<VerifiedPeer> verify_daemon_peer(int fd);

// A removal holds the device-change admission, or that cannot be checked.
bool removal_holds_admission();

}
