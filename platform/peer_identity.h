#pragma once
// Who is on the other end of a local socket, and whether the owner is at the
// screen. A peer's identity is its process id with the process's start time
// and command line (process_start_identity: a new process under a reused id
// is another peer); it is read only for a peer of this same user. A peer is
// the daemon when, besides, the program it runs is the daemon executable
// (the same file: device and inode) and no debugger is attached to it.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillmere::platform {

struct PeerIdentity {
    pid_t pid { 0 };
    std::string process; // process_start_identity of the pid
    bool operator==(PeerIdentity const&) const = default;
};

// The identity of the peer of connected Unix socket `fd`, when the kernel
// reports it and the peer runs as this program's effective user.
std::optional<PeerIdentity> peer_identity(int fd);

// Whether the peer of `fd` is of this user, runs the very file
// `daemon_executable` names (same device and inode), is not traced, and is
// still the process it was when the checks began (its identity is read again
// after them). Asking again is cheap and changes nothing.
bool verify_peer(int fd, std::filesystem::path const& daemon_executable);

// Whether the owner is at the screen: the login session's Active is true and
// its LockedHint false; when the session manager cannot be asked, whether a
// display is set.
bool interactive();

}
