#pragma once
// The front request between instances: a later launch asks the running
// instance to show its window. The running instance listens on a Unix socket
// in a private folder beside its single-instance lock and serves only the
// same user (checked on the connection by the peer's credentials); the later
// one connects and writes one line.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillmere::platform {

// The socket's path for the lock kept in `lock_folder`.
std::filesystem::path front_request_socket_path(std::filesystem::path const& lock_folder);

// The later launch: connect, write the request, close. Waits at most a
// moment for a running instance that is busy.
std::expected<void, std::string> post_front_request(std::filesystem::path const& socket_path);

class FrontRequestListener {
public:
    // Starts listening on `socket_path` (its folder is made private first; a
    // stale socket left by an ended instance is replaced: the caller holds
    // the single-instance lock). `on_request` runs on the listener's own
    // thread for every request from this user.
    static std::expected<std::unique_ptr<FrontRequestListener>, std::string> start(
        std::filesystem::path const& socket_path, std::function<void()> on_request);

    virtual ~FrontRequestListener() = default;
};

}
