/*
 * Lets one process ask another of the same user to come to the front, over a Unix socket in a
 * private folder. post_front_request connects and sends one fixed line.
 * FrontRequestListener::start prepares the folder and the socket and hands them to a
 * SocketListener, whose own thread accepts peers one after another, checks their user id and runs
 * the callback when the line matches. A pipe wakes that thread so that the destructor can join it.
 */
#include "platform/front_request.h"

#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillmere::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRequestLine = "front\n";
// The longest wait for more bytes, applied to each poll in read_request and not to the line as a
// whole.
constexpr int kReadTimeoutMs = 2000;

std::expected<sockaddr_un, std::string> address_of(fs::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const& text = path.native();
    // The path needs room for its closing NUL, which the copy below includes. With a 108-byte
    // sun_path, 107 characters fit and 108 are refused.
    if (text.size() >= sizeof(address.sun_path))
        return std::unexpected("front request: socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    // The source is left at -1, so a descriptor is closed by one owner alone.
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The folder must be ours and closed to everyone else before we listen in it.
std::expected<void, std::string> prepare_private_folder(fs::path const& folder)
{
    if (auto made = common::ensure_private_folder(folder); !made)
        return std::unexpected("front request: " + made.error());
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link fails the directory test even when it
    // points to a folder of ours.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(common::sys_error("front request: stat " + folder.string(), errno));
    // Any group or other bit refuses the folder: 0700 & 077 is 0, while 0750 & 077 is 050.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected("front request: " + folder.string() + " is not a private folder of this user");
    return {};
}

// Reads one short line within the time limit.
std::string read_request(int fd)
{
    std::string line;
    char buffer[32];
    while (line.size() < kRequestLine.size()) {
        pollfd ready { fd, POLLIN, 0 };
        // Polling before the read keeps a silent peer from holding the listener thread forever. A
        // timeout or an error ends the loop, and the partial line then fails the comparison in
        // serve.
        if (::poll(&ready, 1, kReadTimeoutMs) <= 0)
            break;
        // Asks for no more than what is still missing from the request line, so bytes sent after
        // it are left unread.
        auto got = ::read(fd, buffer, std::min(sizeof buffer, kRequestLine.size() - line.size()));
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
}

class SocketListener final : public FrontRequestListener {
public:
    SocketListener(Descriptor socket, Descriptor wake_read, Descriptor wake_write, std::function<void()> on_request)
        : m_socket(std::move(socket))
        , m_wake_read(std::move(wake_read))
        , m_wake_write(std::move(wake_write))
        , m_on_request(std::move(on_request))
    {
        // Started in the body, when the descriptors and the callback that serve uses are already
        // in place.
        m_thread = std::thread([this] { serve(); });
    }
    // Wakes the thread and waits for it before the members close their descriptors. A callback
    // that is running is waited for too, so the callback must not destroy the listener.
    ~SocketListener() override
    {
        char stop = 1;
        [[maybe_unused]] auto ignored = ::write(m_wake_write.get(), &stop, 1);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Runs on the listener's thread, and so does the callback; work that belongs to the main
    // thread has to be passed on from there.
    void serve()
    {
        for (;;) {
            pollfd fds[2] { { m_socket.get(), POLLIN, 0 }, { m_wake_read.get(), POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the socket, so stopping wins over a connection that is also
            // waiting.
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            Descriptor peer(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.get() < 0)
                continue;
            // The kernel supplies these credentials, so the check does not rest on anything the
            // peer sends.
            ucred credentials {};
            socklen_t length = sizeof credentials;
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
                || credentials.uid != ::geteuid())
                continue; // another user: refused without a word
            if (read_request(peer.get()) == kRequestLine)
                m_on_request();
        }
    }

    Descriptor m_socket;
    Descriptor m_wake_read;
    Descriptor m_wake_write;
    std::function<void()> m_on_request;
    std::thread m_thread;
};

}

fs::path front_request_socket_path(fs::path const& lock_folder)
{
    return lock_folder / "front-request" / "socket";
}

std::expected<void, std::string> post_front_request(fs::path const& socket_path)
{
    auto address = address_of(socket_path);
    if (!address)
        return std::unexpected(address.error());
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return std::unexpected(common::sys_error("front request: socket", errno));
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0)
        return std::unexpected(common::sys_error("front request: connect", errno));
    std::string_view rest = kRequestLine;
    // A send may take part of the line: after 2 of the 6 bytes, "ont\n" is left. MSG_NOSIGNAL
    // turns a peer that has gone into an error here instead of a SIGPIPE that would end the
    // process.
    while (!rest.empty()) {
        auto sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(common::sys_error("front request: send", errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Success means the line was handed to the socket, not that the other side acted on it; no
    // answer is read.
    return {};
}

std::expected<std::unique_ptr<FrontRequestListener>, std::string> FrontRequestListener::start(
    fs::path const& socket_path, std::function<void()> on_request)
{
    auto address = address_of(socket_path);
    if (!address)
        return std::unexpected(address.error());
    if (auto folder = prepare_private_folder(socket_path.parent_path()); !folder)
        return std::unexpected(folder.error());
    // A socket file outlives the process that bound it, and bind fails on a name that exists. A
    // missing file is the ordinary first start. Removing the name also cuts off a listener still
    // bound to it, so the caller must be the one instance meant to listen.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(common::sys_error("front request: remove old socket", errno));
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return std::unexpected(common::sys_error("front request: socket", errno));
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0)
        return std::unexpected(common::sys_error("front request: bind", errno));
    ::chmod(socket_path.c_str(), 0600);
    // Peers cannot connect before this call, which is why the file mode is set between bind and
    // listen.
    if (::listen(socket.get(), 8) != 0)
        return std::unexpected(common::sys_error("front request: listen", errno));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return std::unexpected(common::sys_error("front request: pipe", errno));
    // From here the listener owns the descriptors; on the earlier returns the socket closes
    // itself.
    return std::make_unique<SocketListener>(std::move(socket), Descriptor(wake[0]), Descriptor(wake[1]),
                                            std::move(on_request));
}

}
