#pragma once
// The two local sockets the desktop shares with the daemons: where they are,
// the guard that pins their folder (owned by this user and private) for the
// life of a connection or a listener, and bounded line I/O on them. Every
// read and write has a time limit and every line a byte limit, so a peer
// that stops answering or sends without end holds nothing for long.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include "platform/peer_identity.h"
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere::notify {

// The longest socket path used as it is; a longer one moves to the short
// private folder /tmp/quillmere-n-<uid>.
inline constexpr std::size_t kMaxSocketPath = 103;

// native-notification.sock in the runtime folder of an orvik's data root.
std::filesystem::path notification_endpoint(std::filesystem::path const& data_root);
// native-confirmation.sock in the runtime folder of a data folder.
std::filesystem::path confirmation_endpoint(std::filesystem::path const& data_folder);

class NativeEndpointGuard {
public:
    // `endpoint` must be one of `folder`'s two endpoints. Pins the
    // endpoint's folder (made 0700 when missing and `create` is set); it must
    // be owned by this user and private.
    static std::expected<NativeEndpointGuard, std::string> open(std::filesystem::path const& folder,
                                                                std::filesystem::path const& endpoint, bool create);
    NativeEndpointGuard(NativeEndpointGuard&& other) noexcept;
    NativeEndpointGuard& operator=(NativeEndpointGuard&&) = delete;
    ~NativeEndpointGuard();

    // The endpoint is a socket of this user in the pinned folder.
    std::expected<void, std::string> validate_socket() const;
    // The pinned folder (and its parent) is still the one that was opened,
    // owned and private.
    std::expected<void, std::string> revalidate() const;
    std::filesystem::path const& endpoint() const { return m_endpoint; }

private:
    NativeEndpointGuard() = default;
    std::filesystem::path m_endpoint;
    int m_folder_fd { -1 };
    dev_t m_folder_dev { 0 };
    ino_t m_folder_ino { 0 };
    dev_t m_parent_dev { 0 };
    ino_t m_parent_ino { 0 };
};

// A connected stream socket to `path`, or nothing when the connection is
// refused or not made within `limit`. Errors other than a time-out keep
// their errno in `error` when given.
std::optional<int> connect_unix(std::filesystem::path const& path, std::chrono::milliseconds limit,
                                int* error = nullptr);

// A daemon peer verified once at connect, asked again on demand: still the
// same process, of this user, running the located daemon executable.
struct VerifiedPeer {
    int fd;
    std::filesystem::path daemon;
    platform::PeerIdentity identity;
    bool is_current() const;
};
// The peer of `fd` when it is a daemon of this user.
std::optional<VerifiedPeer> verify_daemon_peer(int fd);

// A removal holds the device-change admission, or that cannot be checked.
bool removal_holds_admission();

// Writes every byte within `limit`.
bool write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds limit);

// Reads lines from one socket; bytes after a line feed stay buffered for the
// next line.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    // What is still buffered is zero-filled: a line may carry a secret.
    ~LineReader();
    LineReader(LineReader const&) = delete;
    LineReader& operator=(LineReader const&) = delete;
    // Bytes up to and including the next line feed, reading at most
    // `max_read` bytes within `limit`. Nothing on a time-out, an end of
    // stream, a read error, or when `max_read` bytes hold no line feed.
    std::optional<std::string> read_line(std::size_t max_read, std::chrono::milliseconds limit);
    // Whether the peer sent anything, hung up or failed within `limit`.
    bool readable_within(std::chrono::milliseconds limit);

private:
    int m_fd;
    std::string m_buffer;
};

}
