#include "notify/native_endpoint.h"

#include "common/secret.h"
#include "common/text.h"
#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "runtime/agentd_locator.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::notify {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char const* kNotSocket = "native endpoint is not an owned private socket";

fs::path endpoint_in(fs::path const& folder, char const* name, char const* short_prefix)
{
    auto normal = folder / "runtime" / name;
    if (normal.native().size() <= kMaxSocketPath)
        return normal;
    return fs::path("/tmp") / ("quillmere-n-" + std::to_string(::geteuid()))
        / (std::string(short_prefix) + common::sha256_hex(folder.native()) + ".sock");
}

bool private_folder_of_mine(struct stat const& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

int remaining_ms(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}

fs::path notification_endpoint(fs::path const& data_root)
{
    return endpoint_in(data_root, "native-notification.sock", "n-");
}

fs::path confirmation_endpoint(fs::path const& data_folder)
{
    // Its own prefix in the short folder, so the two endpoints of one folder
    // never share a name there.
    return endpoint_in(data_folder, "native-confirmation.sock", "c-");
}

std::expected<NativeEndpointGuard, std::string> NativeEndpointGuard::open(fs::path const& folder,
                                                                          fs::path const& endpoint, bool create)
{
    if (endpoint != notification_endpoint(folder) && endpoint != confirmation_endpoint(folder))
        return std::unexpected("native endpoint does not match its root");
    auto parent = endpoint.parent_path();
    if (create) {
        if (::mkdir(parent.parent_path().c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected("create native endpoint folder: " + std::string(std::strerror(errno)));
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected("create native endpoint folder: " + std::string(std::strerror(errno)));
    }
    NativeEndpointGuard guard;
    guard.m_endpoint = endpoint;
    guard.m_folder_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (guard.m_folder_fd < 0)
        return std::unexpected("open native endpoint folder: " + std::string(std::strerror(errno)));
    struct stat folder_info {};
    struct stat parent_info {};
    if (::fstat(guard.m_folder_fd, &folder_info) != 0 || ::stat(parent.parent_path().c_str(), &parent_info) != 0)
        return std::unexpected("inspect native endpoint folder: " + std::string(std::strerror(errno)));
    if (!private_folder_of_mine(folder_info))
        return std::unexpected(std::string("native endpoint folder is not private"));
    guard.m_folder_dev = folder_info.st_dev;
    guard.m_folder_ino = folder_info.st_ino;
    guard.m_parent_dev = parent_info.st_dev;
    guard.m_parent_ino = parent_info.st_ino;
    return guard;
}

NativeEndpointGuard::NativeEndpointGuard(NativeEndpointGuard&& other) noexcept
    : m_endpoint(std::move(other.m_endpoint)), m_folder_fd(std::exchange(other.m_folder_fd, -1)),
      m_folder_dev(other.m_folder_dev), m_folder_ino(other.m_folder_ino), m_parent_dev(other.m_parent_dev),
      m_parent_ino(other.m_parent_ino)
{
}

NativeEndpointGuard::~NativeEndpointGuard()
{
    if (m_folder_fd >= 0)
        ::close(m_folder_fd);
}

std::expected<void, std::string> NativeEndpointGuard::revalidate() const
{
    auto folder = m_endpoint.parent_path();
    struct stat now {};
    struct stat pinned {};
    struct stat parent {};
    if (::lstat(folder.c_str(), &now) != 0 || ::fstat(m_folder_fd, &pinned) != 0
        || ::stat(folder.parent_path().c_str(), &parent) != 0)
        return std::unexpected("native endpoint folder is gone");
    if (now.st_dev != m_folder_dev || now.st_ino != m_folder_ino || parent.st_dev != m_parent_dev
        || parent.st_ino != m_parent_ino)
        return std::unexpected(std::string("native endpoint folder was replaced"));
    if (!private_folder_of_mine(pinned))
        return std::unexpected(std::string("native endpoint folder is not private"));
    return {};
}

std::expected<void, std::string> NativeEndpointGuard::validate_socket() const
{
    if (auto folder = revalidate(); !folder)
        return folder;
    struct stat info {};
    if (::fstatat(m_folder_fd, m_endpoint.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(kNotSocket);
    return {};
}

std::optional<int> connect_unix(fs::path const& path, std::chrono::milliseconds limit, int* error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd pfd { fd, POLLOUT, 0 };
        int ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
        int failure = 0;
        socklen_t length = sizeof failure;
        if (ready <= 0) {
            errno = ETIMEDOUT;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0) {
            result = 0;
        } else {
            errno = failure;
        }
    }
    if (result != 0) {
        if (error)
            *error = errno;
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

bool VerifiedPeer::is_current() const
{
    auto now = platform::peer_identity(fd);
    return now && *now == identity && platform::verify_peer(fd, daemon);
}

std::optional<VerifiedPeer> verify_daemon_peer(int fd)
{
    auto daemon = runtime::agentd_locator::agentd_binary();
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

bool write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds limit)
{
    auto until = Clock::now() + limit;
    while (!bytes.empty()) {
        auto wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd { fd, POLLOUT, 0 };
            int left = remaining_ms(until);
            if (left == 0 || ::poll(&pfd, 1, left) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

LineReader::~LineReader() { common::wipe_memory(m_buffer.data(), m_buffer.capacity()); }

std::optional<std::string> LineReader::read_line(std::size_t max_read, std::chrono::milliseconds limit)
{
    auto until = Clock::now() + limit;
    // Room for the whole line up front: growing the buffer would leave
    // copies of earlier bytes behind, unwiped.
    m_buffer.reserve(max_read);
    char chunk[8192];
    for (;;) {
        if (auto end = m_buffer.find('\n'); end != std::string::npos && end < max_read) {
            std::string line = m_buffer.substr(0, end + 1);
            common::wipe_memory(m_buffer.data(), end + 1);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (m_buffer.size() >= max_read)
            return std::nullopt;
        pollfd pfd { m_fd, POLLIN, 0 };
        int left = remaining_ms(until);
        if (left == 0 || ::poll(&pfd, 1, left) <= 0)
            return std::nullopt;
        auto want = std::min(sizeof chunk, max_read - m_buffer.size());
        auto got = ::recv(m_fd, chunk, want, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        common::wipe_memory(chunk, static_cast<std::size_t>(got));
    }
}

bool LineReader::readable_within(std::chrono::milliseconds limit)
{
    if (!m_buffer.empty())
        return true;
    pollfd pfd { m_fd, POLLIN, 0 };
    return ::poll(&pfd, 1, static_cast<int>(limit.count())) != 0;
}

}
