/*
 * Checks which process holds the other end of a local socket and whether a removal bars device
 * changes; a check that cannot be made counts against the caller.
 */
#include "notify/native_endpoint.h"

#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "runtime/agentd_locator.h"

namespace quillmere::notify {

bool VerifiedPeer::is_current() const
{
    // Asked of the descriptor anew, since the stored identity only tells who was there at connect.
    auto now = platform::peer_identity(fd);
    return now && *now == identity && platform::verify_peer(fd, daemon);
}

std::optional<VerifiedPeer> verify_daemon_peer(int fd)
{
    // Located, never repaired: the check must not change what it checks.
    std::filesystem::path daemon = runtime::agentd_locator::locate_agentd().path;
    auto identity = platform::peer_identity(fd);
    if (!identity || !platform::verify_peer(fd, daemon))
        return std::nullopt;
    return VerifiedPeer { fd, daemon, *identity };
}

bool removal_holds_admission()
{
    auto root = gateway::canonical_mutation_runtime_root();
    return !root || !gateway::ensure_mutation_admission_available_at_root(*root);
}

}
