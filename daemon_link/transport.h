#pragma once
// The link to one orvik's daemon: a fresh stream per request (Unix socket or
// loopback TCP) with read and write time limits, one HTTP/1.1 request with
// the orvik's bearer token, the whole answer read until the daemon closes
// the stream, then split into status and body. Blocking; runs on the
// caller's thread. Nothing is pooled or kept between requests.
//
// A request's time limit is the connect limit of a TCP stream and the limit
// of each read and each write: an answer that streams in slowly, each part
// within the limit, is read whole, as long as the exchange as a whole ends
// within `exchange_bound` of that limit. A daemon that trickles its answer a
// byte at a time would otherwise hold the caller for as long as it likes.

#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"
#include "common/secret.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quillmere::daemon_link {

// The error objects live in the gateway; the link names them as its own.
using gateway::DaemonToolPayloadFailure;
using gateway::DaemonToolPayloadFailureKind;
using gateway::DaemonToolPayloadProvenance;
using gateway::ProvisioningVerdict;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeFailureDetail;
using gateway::RuntimeSurfaceError;
using gateway::category_name;

using Duration = std::chrono::milliseconds;

// The portable classification of an operating-system error.
enum class ErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    BrokenPipe,
    WouldBlock,
    TimedOut,
    Interrupted,
    InvalidInput,
    InvalidData,
    WriteZero,
    UnexpectedEof,
    Other,
};
std::string_view error_kind_name(ErrorKind kind);
ErrorKind error_kind_from_errno(int error_number);

struct IoError {
    ErrorKind kind { ErrorKind::Other };
    std::string message; // the system's text, e.g. "Connection refused (os error 111)"
    static IoError from_errno(int error_number);
};

// The largest answer the link accepts; a daemon that sends more is refused
// instead of being allowed to exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;

// The longest one exchange may take, from opening its stream to the last
// byte of its answer: three times its limit. The daemon has one limit to
// begin its answer and two more to send it, room for the largest answer on
// a busy machine, and no way to stretch one request without end.
Duration exchange_bound(Duration limit);

class LocalIpcStream {
public:
    // `each`: the limit of one read or one write, as set on the socket.
    LocalIpcStream(int fd, bool tcp, std::optional<Duration> each = std::nullopt) : m_fd(fd), m_tcp(tcp), m_each(each) {}
    LocalIpcStream(LocalIpcStream&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_tcp(other.m_tcp)
        , m_each(other.m_each)
        , m_deadline(other.m_deadline)
    {
    }
    LocalIpcStream& operator=(LocalIpcStream&& other) noexcept;
    LocalIpcStream(LocalIpcStream const&) = delete;
    LocalIpcStream& operator=(LocalIpcStream const&) = delete;
    ~LocalIpcStream();

    int fd() const { return m_fd; }
    bool is_tcp() const { return m_tcp; }

    // From now on every read and write ends by `deadline` (failing as a
    // passed time limit does, kind WouldBlock), however the daemon paces
    // its bytes; each one still ends within its own limit too. Without a
    // deadline, only the per-call limits set at opening apply.
    void set_deadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }

    // Writes every byte; a signal retries, a write of zero bytes fails.
    std::expected<void, IoError> write_all(std::string_view bytes);
    // One read of at most `size` bytes (0 at end of stream).
    std::expected<std::size_t, IoError> read_some(char* buffer, std::size_t size);
    // Reads until the daemon closes the stream; the answer must be UTF-8
    // and no larger than `limit`.
    std::expected<std::string, IoError> read_to_end(std::size_t limit = kMaxAnswerBytes);

private:
    // When a read or write that begins now must have ended: the deadline,
    // or its own limit from now when that comes first.
    std::chrono::steady_clock::time_point call_ends() const;
    // Waits until the socket is ready for `events` or `ends` passes.
    bool wait_until_ready(short events, std::chrono::steady_clock::time_point ends) const;

    int m_fd { -1 };
    bool m_tcp { false };
    std::optional<Duration> m_each;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

struct LocalIpcOpenError {
    enum class Shape { MissingEndpoint, InvalidTcpEndpoint, Io, PortVacant };
    Shape shape { Shape::Io };
    std::string transport; // MissingEndpoint: "local" or "TCP"
    std::string endpoint; // InvalidTcpEndpoint
    std::string stage; // Io: "connect" or "configure"
    ErrorKind kind { ErrorKind::Other }; // Io
    std::string message; // Io, PortVacant

    std::string technical_message() const;
};

struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length { 0 };
};

// An IPv4 address in 127.0.0.0/8, ::1, or ::ffff:127.x.y.z with a port;
// anything else (host names included) is not on this computer.
std::optional<SocketAddress> loopback_ipc_endpoint(std::string_view text);

// The owner uid of the row of a kernel TCP socket table (/proc/net/tcp or
// tcp6) whose local and remote ends are the given texts (hex address words,
// ":", hex port, as the table writes them); nullopt when no row is.
std::optional<uid_t> proc_net_tcp_owner(std::string_view table, std::string_view local, std::string_view remote);

// The transport's refusal of a far end that another local account holds.
inline constexpr char kDaemonSocketOfAnotherUser[] = "the daemon socket belongs to another user";
inline constexpr char kDaemonPortOfAnotherUser[] = "the daemon port belongs to another user";

// Whether the far end of an opened stream is this account's process (and,
// over TCP, on this computer): the check every request passes before its
// token is written. Fails with kind PermissionDenied and the refusal's text.
// An endpoint that opens but fails this is not this orvik's daemon serving.
std::expected<void, IoError> ipc_peer_is_ours(LocalIpcStream const& stream);

// `no_vacancy_probe` false lets a timed-out TCP connect check whether the
// port is vacant; only the runtime starter turns the probe off.
std::expected<LocalIpcStream, LocalIpcOpenError> open_ipc_stream_typed_with(RegistryRecord const& record, Duration limit,
                                                                             bool no_vacancy_probe);

// The bytes of one request on the connected socket `fd`, bearer token
// included. Before the token is put in, the peer must pass
// `ipc_peer_is_ours`.
std::expected<common::Secret, IoError> http_request_bytes(int fd, bool tcp, RegistryRecord const& record,
                                                         std::string_view method, std::string_view path,
                                                         std::optional<std::string_view> body, bool stream_mode);

// Writes one request. Before the token leaves, the peer must pass
// `ipc_peer_is_ours`.
std::expected<void, IoError> write_http_request_typed(LocalIpcStream& stream, RegistryRecord const& record,
                                                      std::string_view method, std::string_view path,
                                                      std::optional<std::string_view> body, bool stream_mode);
std::expected<void, std::string> write_http_request(LocalIpcStream& stream, RegistryRecord const& record,
                                                    std::string_view method, std::string_view path,
                                                    std::optional<std::string_view> body, bool stream_mode);

std::expected<std::pair<std::uint16_t, std::string>, std::string> split_http_response(std::string_view answer);
std::expected<std::uint16_t, std::string> parse_status_line(std::string_view line);

std::expected<Json, std::string> request_json(RegistryRecord const& record, std::string_view method, std::string_view path,
                                              std::optional<std::string_view> body, Duration limit);
// The body request_json reads, as text: for a reader that reads only part
// of it into a tree.
std::expected<std::string, std::string> request_json_text(RegistryRecord const& record, std::string_view method,
                                                          std::string_view path, std::optional<std::string_view> body,
                                                          Duration limit);
std::expected<std::pair<std::uint16_t, std::string>, std::string> request_text_with_status(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit);
std::expected<std::pair<std::uint16_t, Json>, std::string> request_json_with_status(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit);
std::expected<Json, std::string> request_json_with_daemon_message(RegistryRecord const& record, std::string_view method,
                                                                  std::string_view path,
                                                                  std::optional<std::string_view> body, Duration limit);
std::expected<Json, RuntimeSurfaceError> request_system_json_typed_with(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit, bool no_vacancy_probe, common::Clock const& clock = common::system_clock());
// The same request, answering the body's text (trimmed) where the JSON
// variant answers its tree: for a reader that must see the bytes, such as
// one refusing a key given twice, which the tree no longer shows. The body
// still has to read as JSON, and fails as the JSON variant fails.
std::expected<std::string, RuntimeSurfaceError> request_system_text_typed_with(
    RegistryRecord const& record, std::string_view method, std::string_view path, std::optional<std::string_view> body,
    Duration limit, bool no_vacancy_probe, common::Clock const& clock = common::system_clock());
std::expected<Json, std::string> request_system_json(RegistryRecord const& record, std::string_view method,
                                                     std::string_view path, std::optional<std::string_view> body,
                                                     Duration limit);

std::string daemon_response_error_message(std::uint16_t status, std::string_view body);

// The first of `keys` whose top-level value is a string; else "".
std::string string_field(Json const& value, std::vector<std::string_view> const& keys);

// A JSON parse whose error keeps the reader's own description.
std::expected<Json, std::string> parse_json_with_reason(std::string_view text);

// The link's sentence for an answer it could not use.
inline constexpr char kServiceStoppedMidRequest[] = "The local service stopped while handling this request.";

// The JSON body of a daemon answer, read after trimming. A body that is not
// JSON fails with "parse daemon response: " and the reader's own words
// (its line and column, never the bytes it read).
std::expected<Json, std::string> read_daemon_answer(std::string_view body);

// `text` quoted with escapes, as failure texts show a line or endpoint.
std::string quoted(std::string_view text);

}
