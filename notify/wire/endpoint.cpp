/*
 * Works out where each local socket lies, pins its folders with open descriptors, and moves bytes
 * over a connection under a time limit. A guard is opened from a root and a socket path and holds
 * the root, the shared temporary folder when the path lies there, and the socket's own folder;
 * revalidate compares those descriptors with what the paths name now. Connecting, writing and
 * reading do not consult the guard, so checking the socket file is a separate call. The send and
 * receive loops fix their end point once, so repeated waits share one limit.
 */
#include "notify/wire/endpoint.h"

#include "common/secret.h"
#include "common/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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
using Failure = std::unexpected<std::string>;

constexpr char const* kNotOwned = "native endpoint directory is not owned and private";
// Also the answer when revalidate finds a wrong owner or mode, not just a swapped folder: a
// runtime folder of mode 0750 gets this text.
constexpr char const* kChanged = "native endpoint directory changed";
constexpr char const* kNotSocket = "native endpoint is not an owned private socket";

Failure system_error(char const* what) { return Failure(std::string(what) + ": " + std::strerror(errno)); }

// The cast cuts fractions, so 0.6 ms left gives 0, which the callers take as time over. A passed
// deadline gives 0 too, because poll would take a negative number as no limit at all.
int remaining_ms(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}

fs::path native_endpoint(fs::path const& root, std::string_view file_name, char kind)
{
    // "/runtime/" adds 9 bytes and either socket name 24, so a root of 70 bytes gives exactly 103
    // and stays, while one of 71 gives 104 and moves to /tmp. The names are equally long, so both
    // endpoints of a root move together.
    auto normal = root / "runtime" / file_name;
    if (normal.native().size() <= kMaxSocketPath)
        return normal;
    return fs::path("/tmp") / ("quillmere-n-" + std::to_string(::geteuid()))
        / (std::string(1, kind) + "-" + common::sha256_hex(root.native()) + ".sock");
}

fs::path notification_endpoint(fs::path const& root) { return native_endpoint(root, kNotificationSocket, 'n'); }

fs::path confirmation_endpoint(fs::path const& root) { return native_endpoint(root, kConfirmationSocket, 'c'); }

std::expected<EndpointDirectory, std::string> EndpointDirectory::open(fs::path const& path, uid_t uid)
{
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0)
        return system_error("native endpoint directory");
    if (!S_ISDIR(seen.st_mode) || seen.st_uid != uid)
        return Failure(kNotOwned);
    // The lstat above sees a link as a link, and O_NOFOLLOW refuses one put there since. Comparing
    // device and inode below catches a folder swapped between the two calls.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return system_error("native endpoint directory");
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        ::close(fd);
        return Failure(kChanged);
    }
    EndpointDirectory directory(path, fd, uid, false);
    if (auto held = directory.revalidate(); !held)
        return Failure(held.error());
    return directory;
}

EndpointDirectory::EndpointDirectory(EndpointDirectory&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_uid(other.m_uid),
      m_private(other.m_private)
{
}

EndpointDirectory& EndpointDirectory::operator=(EndpointDirectory&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_uid = other.m_uid;
        m_private = other.m_private;
    }
    return *this;
}

EndpointDirectory::~EndpointDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<void, std::string> EndpointDirectory::revalidate() const
{
    // The descriptor stands for the folder that was opened, the path for what lies there now.
    // Owner and mode are checked on both, and device and inode must agree, so an equal-looking
    // replacement still fails.
    struct stat held {};
    struct stat named {};
    if (::fstat(m_fd, &held) != 0 || ::lstat(m_path.c_str(), &named) != 0)
        return system_error("native endpoint directory");
    bool owned = S_ISDIR(held.st_mode) && S_ISDIR(named.st_mode) && held.st_uid == m_uid && named.st_uid == m_uid;
    bool closed = !m_private || ((held.st_mode & 0777) == 0700 && (named.st_mode & 0777) == 0700);
    bool same = held.st_ino == named.st_ino && held.st_dev == named.st_dev;
    if (!owned || !closed || !same)
        return Failure(kChanged);
    return {};
}

std::expected<NativeEndpointGuard, std::string> NativeEndpointGuard::open(fs::path const& root,
                                                                          fs::path const& socket_path, bool create)
{
    uid_t uid = ::geteuid();
    if (socket_path != notification_endpoint(root) && socket_path != confirmation_endpoint(root))
        return Failure("native endpoint does not match its root");
    auto root_directory = EndpointDirectory::open(root, uid);
    if (!root_directory)
        return Failure(root_directory.error());
    if (!socket_path.has_parent_path())
        return Failure("native endpoint parent missing");
    auto parent = socket_path.parent_path();

    std::optional<EndpointDirectory> temporary;
    if (parent != root / "runtime") {
        // The shared temporary folder: its mode is the system's; only its
        // owner is looked at.
        char resolved[PATH_MAX];
        // EndpointDirectory::open refuses a link, and /tmp is one on some systems, so the resolved
        // path is opened.
        if (!::realpath("/tmp", resolved))
            return system_error("native endpoint temporary folder");
        auto opened = EndpointDirectory::open(resolved, 0);
        if (!opened)
            return Failure(opened.error());
        temporary = std::move(*opened);
    }
    // Refers into one of the two objects that are moved into the guard below, so it must not be
    // used after that.
    EndpointDirectory const& base = temporary ? *temporary : *root_directory;

    auto name = parent.filename();
    if (name.empty())
        return Failure("native endpoint directory missing");
    if (name.native().find('\0') != std::string::npos)
        return Failure("native endpoint directory invalid");
    if (auto held = base.revalidate(); !held)
        return Failure(held.error());
    // An existing folder is accepted here whatever its state; the private check on `directory`
    // decides about it. Working from the base descriptor keeps the call inside the folder just
    // checked, even if its path is renamed meanwhile.
    if (create && ::mkdirat(base.fd(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return system_error("native endpoint directory");
    int fd = ::openat(base.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return system_error("native endpoint directory");
    EndpointDirectory directory(parent, fd, uid, true);
    if (auto held = base.revalidate(); !held)
        return Failure(held.error());
    if (auto held = directory.revalidate(); !held)
        return Failure(held.error());
    NativeEndpointGuard guard(socket_path, std::move(*root_directory), std::move(temporary), std::move(directory));
    // For a /tmp endpoint this is the first repeated check of the root, since `base` was the
    // temporary folder above.
    if (auto held = guard.revalidate(); !held)
        return Failure(held.error());
    return guard;
}

std::expected<void, std::string> NativeEndpointGuard::revalidate() const
{
    if (auto held = m_root.revalidate(); !held)
        return held;
    if (m_temporary)
        if (auto held = m_temporary->revalidate(); !held)
            return held;
    return m_directory.revalidate();
}

std::expected<void, std::string> NativeEndpointGuard::validate_socket() const
{
    if (auto held = revalidate(); !held)
        return held;
    struct stat info {};
    if (::lstat(m_socket_path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || (info.st_mode & 0777) != 0600
        || info.st_uid != m_directory.m_uid)
        return Failure(kNotSocket);
    return {};
}

std::optional<int> connect_unix(fs::path const& path, std::chrono::milliseconds limit, int* error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        if (error)
            *error = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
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

// On false some of the bytes may already be sent, so the stream may stand in the middle of a
// record.
bool write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds limit)
{
    auto until = Clock::now() + limit;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
        // MSG_DONTWAIT keeps a full socket from blocking past the limit, even on a blocking
        // descriptor.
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

// Goes by capacity and not size, because the erase in read_line can leave old copies of shifted
// bytes behind the string's end.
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
            std::string line;
            line.reserve(end + 1);
            line.append(m_buffer, 0, end + 1);
            // With two lines buffered, the first is copied out and wiped, then the erase shifts
            // the second to the front, where the next call finds it without touching the socket.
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
        // Asks for no more than the room left under max_read: with a limit of 65,537 and 60,000
        // bytes held, 5,537 are wanted, not 8,192. The size check above keeps the subtraction from
        // wrapping.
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
    // Anything but a time-out counts, a failed poll included, so true does not promise that a line
    // can be read.
    return ::poll(&pfd, 1, static_cast<int>(limit.count())) != 0;
}

}
