// The local IPC stream to an orvik's daemon: its errors in the owner's and
// the log's words, the stream with its limits, opening it on the record's
// socket or loopback port, and the request bytes that carry the token, made
// only once the peer at the other end is known to be one of ours.

#include "daemon_link/transport.h"
#include "common/files.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/secret.h"
#include "common/text.h"
#include "gateway/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::daemon_link {

std::string_view error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::Other: return "Other";
    }
    return "Other";
}

ErrorKind error_kind_from_errno(int error_number)
{
    switch (error_number) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EAGAIN: return ErrorKind::WouldBlock;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    case EINVAL: return ErrorKind::InvalidInput;
    default: return ErrorKind::Other;
    }
}

IoError IoError::from_errno(int error_number)
{
    return IoError { error_kind_from_errno(error_number),
                     std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")" };
}

LocalIpcStream& LocalIpcStream::operator=(LocalIpcStream&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_tcp = other.m_tcp;
        m_each = other.m_each;
        m_deadline = other.m_deadline;
    }
    return *this;
}

LocalIpcStream::~LocalIpcStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::chrono::steady_clock::time_point LocalIpcStream::call_ends() const
{
    auto ends = *m_deadline;
    if (m_each)
        ends = std::min(ends, std::chrono::steady_clock::now() + *m_each);
    return ends;
}

bool LocalIpcStream::wait_until_ready(short events, std::chrono::steady_clock::time_point ends) const
{
    for (;;) {
        auto left = ends - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        // Rounded up, so a wait never ends just short of the deadline and
        // spins on a zero timeout.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry { m_fd, events, 0 };
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
        if (ready > 0)
            return true; // readiness, hang-up or error: the next call reports which
        if (ready < 0 && errno != EINTR)
            return true;
    }
}

std::expected<void, IoError> LocalIpcStream::write_all(std::string_view bytes)
{
    int flags = MSG_NOSIGNAL | (m_deadline ? MSG_DONTWAIT : 0);
    while (!bytes.empty()) {
        auto sent = ::send(m_fd, bytes.data(), bytes.size(), flags);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && m_deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_ready(POLLOUT, call_ends()))
                return std::unexpected(IoError::from_errno(EAGAIN));
            continue;
        }
        if (sent < 0)
            return std::unexpected(IoError::from_errno(errno));
        if (sent == 0)
            return std::unexpected(IoError { ErrorKind::WriteZero, "failed to write whole buffer" });
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

std::expected<std::size_t, IoError> LocalIpcStream::read_some(char* buffer, std::size_t size)
{
    // With a deadline the read never blocks in the kernel: bytes already
    // waiting are taken at once, otherwise poll waits for what is left.
    int flags = m_deadline ? MSG_DONTWAIT : 0;
    std::optional<std::chrono::steady_clock::time_point> ends;
    for (;;) {
        auto got = ::recv(m_fd, buffer, size, flags);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && m_deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // One read's own limit counts from its start, however often
            // the socket wakes it for nothing.
            if (!ends)
                ends = call_ends();
            if (!wait_until_ready(POLLIN, *ends))
                return std::unexpected(IoError::from_errno(EAGAIN));
            continue;
        }
        if (got < 0)
            return std::unexpected(IoError::from_errno(errno));
        return static_cast<std::size_t>(got);
    }
}

namespace {

// Once an answer's head has all come: the length of the whole answer its
// Content-Length gives, or nothing when it gives none it can be sized by.
std::optional<std::optional<std::size_t>> announced_length(std::string_view answer)
{
    auto end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    auto head = answer.substr(0, end + 2);
    constexpr std::string_view kName = "content-length:";
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        auto line = head.substr(at + 2);
        if (line.size() < kName.size()
            || !std::equal(kName.begin(), kName.end(), line.begin(),
                           [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        auto value = common::trim(line.substr(kName.size(), line.find("\r\n") - kName.size()));
        std::size_t length = 0;
        auto [stop, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (failed != std::errc() || stop != value.data() + value.size() || length > (std::size_t(1) << 40))
            return std::optional<std::size_t>();
        return std::optional(end + 4 + length);
    }
    return std::optional<std::size_t>();
}

}

std::expected<std::string, IoError> LocalIpcStream::read_to_end(std::size_t limit)
{
    // Read straight into the answer's own room, which doubles as it fills:
    // a long answer is then copied only as its room grows, never read
    // through a buffer of its own first.
    // Once the head has come, an answer that says its length gets room for
    // all of it at once.
    constexpr std::size_t kRead = 64u << 10;
    std::string answer;
    std::expected<std::size_t, IoError> got = 0;
    bool head_read = false;
    bool sized = false;
    for (;;) {
        auto size = answer.size();
        if (!head_read)
            if (auto whole = announced_length(answer)) {
                head_read = true;
                // One byte more, for the read that finds the end, and room
                // for the JSON reader's padding after it.
                sized = *whole && **whole <= limit;
                if (sized) {
                    auto room = common::take_text_room(**whole + 1 + common::kJsonTextPadding);
                    room.append(answer);
                    answer.swap(room);
                }
            }
        if (answer.capacity() == size || (!sized && answer.capacity() - size < kRead))
            answer.reserve(std::max(answer.capacity() * 2, size + kRead));
        // No more than one byte past the limit is asked for: that byte is
        // enough to know the answer is too long.
        auto spare = answer.capacity() - size;
        auto left = limit - std::min(limit, size);
        auto room = left < spare ? left + 1 : spare;
        answer.resize_and_overwrite(size + room, [&](char* bytes, std::size_t) {
            got = read_some(bytes + size, room);
            return size + (got ? *got : 0);
        });
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        if (answer.size() > limit)
            return std::unexpected(IoError { ErrorKind::InvalidData,
                                             "the daemon's answer is larger than " + std::to_string(limit) + " bytes" });
    }
    if (!common::is_valid_utf8(answer))
        return std::unexpected(IoError { ErrorKind::InvalidData, "stream did not contain valid UTF-8" });
    return answer;
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string LocalIpcOpenError::technical_message() const
{
    switch (shape) {
    case Shape::MissingEndpoint: return "ORvik has no " + transport + " endpoint";
    case Shape::InvalidTcpEndpoint: return "invalid local TCP endpoint " + daemon_link::quoted(endpoint);
    case Shape::Io: return stage + " failed (" + std::string(error_kind_name(kind)) + "): " + message;
    case Shape::PortVacant: return "connect failed (TimedOut, port vacant): " + message;
    }
    return message;
}

std::optional<uid_t> proc_net_tcp_owner(std::string_view table, std::string_view local, std::string_view remote)
{
    std::size_t start = 0;
    while (start < table.size()) {
        auto end = table.find('\n', start);
        if (end == std::string_view::npos)
            end = table.size();
        auto line = table.substr(start, end - start);
        start = end + 1;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < line.size() && fields.size() < 8;) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string_view::npos)
                break;
            auto stop = line.find(' ', at);
            fields.push_back(line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at));
            at = stop == std::string_view::npos ? line.size() : stop;
        }
        if (fields.size() < 8 || fields[1] != local || fields[2] != remote)
            continue;
        unsigned long uid = 0;
        auto [ptr, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
        if (error != std::errc() || ptr != fields[7].data() + fields[7].size())
            return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

namespace {

bool is_loopback(sockaddr_storage const& address)
{
    if (address.ss_family == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        auto const& bytes = reinterpret_cast<sockaddr_in6 const*>(&address)->sin6_addr.s6_addr;
        static constexpr unsigned char loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        static constexpr unsigned char mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
        if (std::memcmp(bytes, loopback, 16) == 0)
            return true;
        return std::memcmp(bytes, mapped, 12) == 0 && bytes[12] == 127;
    }
    return false;
}

// One end of a TCP socket as the kernel's socket tables write it: the
// address words in host order, then the port, all upper-case hex.
std::string proc_net_address(sockaddr_storage const& address)
{
    char text[48] = {};
    if (address.ss_family == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&address);
        std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(v4->sin_addr.s_addr), ntohs(v4->sin_port));
        return text;
    }
    auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&address);
    std::uint32_t words[4];
    std::memcpy(words, v6->sin6_addr.s6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(v6->sin6_port));
    return text;
}

// The same address as IPv4 seen through an IPv6 socket (::ffff:a.b.c.d),
// or the IPv4 address behind such a mapped one; nothing for any other.
std::optional<sockaddr_storage> other_family_form(sockaddr_storage const& address)
{
    sockaddr_storage out {};
    if (address.ss_family == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = v4->sin_port;
        v6->sin6_addr.s6_addr[10] = 0xFF;
        v6->sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr.s_addr, 4);
        return out;
    }
    auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&address);
    static constexpr unsigned char mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
    if (address.ss_family != AF_INET6 || std::memcmp(v6->sin6_addr.s6_addr, mapped, 12) != 0)
        return std::nullopt;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = v6->sin6_port;
    std::memcpy(&v4->sin_addr.s_addr, &v6->sin6_addr.s6_addr[12], 4);
    return out;
}

// The owner of the socket whose local end is `peer` and whose remote end is
// `local`, from the kernel's table for their address family.
std::optional<uid_t> tcp_socket_owner(sockaddr_storage const& peer, sockaddr_storage const& local)
{
    auto table = common::read_file(peer.ss_family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!table)
        return std::nullopt;
    return proc_net_tcp_owner(*table, proc_net_address(peer), proc_net_address(local));
}

// Whether the far end of a loopback TCP connection is a socket of this
// user: a port on the loopback can be held by any local account, and the
// token must only reach our own daemon. A daemon listening on both
// families ([::]) holds the far end of an IPv4 connection in the IPv6
// table, as a mapped address; one listening on IPv4 alone holds the far
// end of a mapped IPv6 connection in the IPv4 table.
bool tcp_peer_is_ours(int fd, sockaddr_storage const& peer)
{
    sockaddr_storage local {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    auto uid = tcp_socket_owner(peer, local);
    if (!uid) {
        auto other_peer = other_family_form(peer);
        auto other_local = other_family_form(local);
        if (other_peer && other_local)
            uid = tcp_socket_owner(*other_peer, *other_local);
    }
    return uid && *uid == ::geteuid();
}

// Before anything is written: the far end must be this account's process,
// and over TCP on this computer.
std::expected<void, IoError> check_ipc_peer(int fd, bool tcp)
{
    if (tcp) {
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || !is_loopback(peer))
            return std::unexpected(IoError { ErrorKind::PermissionDenied, "the daemon connection does not stay on this computer" });
        if (!tcp_peer_is_ours(fd, peer))
            return std::unexpected(IoError { ErrorKind::PermissionDenied, std::string(kDaemonPortOfAnotherUser) });
        return {};
    }
    // The token must only reach a daemon of this account: a socket
    // planted by another user gets no request at all.
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        return std::unexpected(IoError { ErrorKind::PermissionDenied, std::string(kDaemonSocketOfAnotherUser) });
    return {};
}

std::optional<std::uint16_t> parse_port(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

LocalIpcOpenError io_open_error(std::string stage, IoError const& error, std::string message)
{
    LocalIpcOpenError out;
    out.shape = LocalIpcOpenError::Shape::Io;
    out.stage = std::move(stage);
    out.kind = error.kind;
    out.message = std::move(message);
    return out;
}

std::expected<void, IoError> set_limits(int fd, Duration limit, char const*& which)
{
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    if (micros <= 0)
        micros = 1;
    timeval value { static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000) };
    which = "read";
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return std::unexpected(IoError::from_errno(errno));
    which = "write";
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Connects with a time limit; ETIMEDOUT when it passes.
int connect_within(int fd, SocketAddress const& address, Duration limit)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr const*>(&address.storage), address.length);
    if (rc != 0 && errno != EINPROGRESS)
        return errno;
    if (rc != 0) {
        pollfd pfd { fd, POLLOUT, 0 };
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ETIMEDOUT;
            int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return errno;
            if (ready == 0)
                return ETIMEDOUT;
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            return error;
    }
    ::fcntl(fd, F_SETFL, flags);
    return 0;
}

}

std::optional<SocketAddress> loopback_ipc_endpoint(std::string_view text)
{
    auto trimmed = common::trim(text);
    SocketAddress address;
    if (!trimmed.empty() && trimmed.front() == '[') {
        auto close = trimmed.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string host(trimmed.substr(1, close - 1));
        auto port = parse_port(trimmed.substr(close + 2));
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        if (!port || host.find('%') != std::string::npos || ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1)
            return std::nullopt;
        v6->sin6_port = htons(*port);
        address.length = sizeof(sockaddr_in6);
    } else {
        auto colon = trimmed.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string host(trimmed.substr(0, colon));
        auto port = parse_port(trimmed.substr(colon + 1));
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        // inet_pton accepts only the four-part dotted form, which is what we want.
        if (!port || ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1)
            return std::nullopt;
        v4->sin_port = htons(*port);
        address.length = sizeof(sockaddr_in);
    }
    if (!is_loopback(address.storage))
        return std::nullopt;
    return address;
}

std::expected<LocalIpcStream, LocalIpcOpenError> open_ipc_stream_typed_with(RegistryRecord const& record, Duration limit,
                                                                             bool no_vacancy_probe)
{
    bool tcp = common::to_lower_ascii(record.ipc_transport.value_or("uds")) == "tcp";
    if (!record.ipc_endpoint) {
        LocalIpcOpenError error;
        error.shape = LocalIpcOpenError::Shape::MissingEndpoint;
        error.transport = tcp ? "TCP" : "local";
        return std::unexpected(error);
    }
    auto const& endpoint = *record.ipc_endpoint;
    int fd = -1;
    if (!tcp) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        IoError failure;
        bool failed = false;
        if (fd < 0) {
            failure = IoError::from_errno(errno);
            failed = true;
        } else if (endpoint.size() >= sizeof address.sun_path) {
            failure = IoError { ErrorKind::InvalidInput, "path must be shorter than SUN_LEN" };
            failed = true;
        } else {
            std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
            // A local connect waits only while the daemon's accept queue is
            // full, but a daemon that stopped accepting would hold it for
            // ever: the send limit bounds it (the connect then fails with
            // WouldBlock).
            char const* ignored = nullptr;
            (void)set_limits(fd, limit, ignored);
            for (;;) {
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    break;
                if (errno == EINTR)
                    continue;
                failure = IoError::from_errno(errno);
                failed = true;
                break;
            }
        }
        if (failed) {
            if (fd >= 0)
                ::close(fd);
            return std::unexpected(io_open_error("connect", failure, "local endpoint " + endpoint + ": " + failure.message));
        }
    } else {
        auto address = loopback_ipc_endpoint(endpoint);
        if (!address) {
            LocalIpcOpenError error;
            error.shape = LocalIpcOpenError::Shape::InvalidTcpEndpoint;
            error.endpoint = endpoint;
            return std::unexpected(error);
        }
        fd = ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int error_number = fd < 0 ? errno : connect_within(fd, *address, limit);
        if (error_number != 0) {
            if (fd >= 0)
                ::close(fd);
            auto failure = IoError::from_errno(error_number);
            if (error_number == ETIMEDOUT)
                failure = IoError { ErrorKind::TimedOut, "connection timed out" };
            auto message = "TCP " + endpoint + ": " + failure.message;
            if (failure.kind != ErrorKind::TimedOut || no_vacancy_probe)
                return std::unexpected(io_open_error("connect", failure, message));
            // Nothing answered in time: tell a vacant port from a held one.
            int probe = ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr const*>(&address->storage), address->length) == 0) {
                ::close(probe);
                LocalIpcOpenError vacant;
                vacant.shape = LocalIpcOpenError::Shape::PortVacant;
                vacant.message = message;
                return std::unexpected(vacant);
            }
            int probe_error = errno;
            if (probe >= 0)
                ::close(probe);
            if (probe_error == EADDRINUSE)
                return std::unexpected(io_open_error("connect", failure, message + " (port held by another socket)"));
            return std::unexpected(io_open_error(
                "connect", failure,
                message + " (bind refused (" + std::string(error_kind_name(error_kind_from_errno(probe_error))) + "))"));
        }
    }
    char const* which = "read";
    if (auto set = set_limits(fd, limit, which); !set) {
        ::close(fd);
        auto text = std::string("set ") + (tcp ? "TCP " : "local ") + which + " timeout: " + set.error().message;
        return std::unexpected(io_open_error("configure", set.error(), text));
    }
    return LocalIpcStream(fd, tcp, limit);
}

std::expected<common::Secret, IoError> http_request_bytes(int fd, bool tcp, RegistryRecord const& record,
                                                         std::string_view method, std::string_view path,
                                                         std::optional<std::string_view> body, bool stream_mode)
{
    std::string request;
    // Room for everything up front, so no reallocation leaves a stray copy
    // of the token behind in freed memory.
    request.reserve(512 + method.size() + path.size() + (body ? body->size() : 0));
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: ");
    request.append(stream_mode ? "keep-alive" : "close").append("\r\n");
    if (stream_mode)
        request.append("Accept: text/event-stream\r\n");
    if (auto peer = check_ipc_peer(fd, tcp); !peer)
        return std::unexpected(std::move(peer.error()));
    if (record.data_dir) {
        if (auto token_file = common::read_file(*record.data_dir / "ipc-token", 64 * 1024)) {
            common::Secret raw(std::move(*token_file));
            auto token = common::trim(raw.expose());
            if (!token.empty()) {
                request.append("Authorization: Bearer ").append(token).append("\r\n");
            }
        }
    }
    if (body) {
        request.append("Content-Type: application/json\r\nContent-Length: ").append(std::to_string(body->size())).append("\r\n");
    }
    request.append("\r\n");
    if (body)
        request.append(*body);
    // The buffer holds the token: the caller's copy is wiped when dropped.
    return common::Secret(std::move(request));
}

std::expected<void, IoError> ipc_peer_is_ours(LocalIpcStream const& stream)
{
    return check_ipc_peer(stream.fd(), stream.is_tcp());
}

}
