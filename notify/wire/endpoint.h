#pragma once
// The two local sockets the desktop shares with the daemons: where they lie
// for a root folder, the guard that pins their folders (owned by this user,
// the socket's own folder private) for the life of a listener or a
// connection, and bounded line I/O on them. Every read and write has a time
// limit and every line a byte limit, so a peer that stops answering or sends
// without end holds nothing for long.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere::notify {

// The longest socket path used as it is: a socket address holds 104 bytes
// with its terminating zero on the systems the daemons also run on, so both
// sides keep that bound and derive the same paths. A longer one moves to
// /tmp/quillmere-n-<uid>/<kind letter>-<SHA-256 of the root>.sock.
inline constexpr std::size_t kMaxSocketPath = 103;

inline constexpr char const* kNotificationSocket = "native-notification.sock";
inline constexpr char const* kConfirmationSocket = "native-confirmation.sock";

// The socket `file_name` of `root`: root/runtime/file_name, or its /tmp form.
std::filesystem::path native_endpoint(std::filesystem::path const& root, std::string_view file_name, char kind);
// native-notification.sock of an orvik's data folder (kind letter n).
std::filesystem::path notification_endpoint(std::filesystem::path const& root);
// native-confirmation.sock of a root folder (kind letter c).
std::filesystem::path confirmation_endpoint(std::filesystem::path const& root);

// One folder held open while it is trusted: a directory (never a link)
// owned by `uid`, and with `private_folder` exactly mode 0700.
class EndpointDirectory {
public:
    static std::expected<EndpointDirectory, std::string> open(std::filesystem::path const& path, uid_t uid);
    EndpointDirectory(EndpointDirectory&& other) noexcept;
    EndpointDirectory& operator=(EndpointDirectory&& other) noexcept;
    EndpointDirectory(EndpointDirectory const&) = delete;
    EndpointDirectory& operator=(EndpointDirectory const&) = delete;
    ~EndpointDirectory();

    // The descriptor and the path still name the same folder, a directory of
    // the owner (0700 when private).
    std::expected<void, std::string> revalidate() const;
    int fd() const { return m_fd; }
    std::filesystem::path const& path() const { return m_path; }

private:
    friend class NativeEndpointGuard;
    EndpointDirectory(std::filesystem::path path, int fd, uid_t uid, bool private_folder)
        : m_path(std::move(path)), m_fd(fd), m_uid(uid), m_private(private_folder)
    {
    }
    std::filesystem::path m_path;
    int m_fd { -1 };
    uid_t m_uid { 0 };
    bool m_private { false };
};

// Everything that must stay true for one socket path: the root folder, the
// shared temporary folder (owned by root) for a /tmp endpoint, and the
// socket's own private folder, all held open.
class NativeEndpointGuard {
public:
    // `socket_path` must be one of `root`'s two endpoints. With `create` the
    // socket's folder is made (0700) when missing; the root is never made.
    static std::expected<NativeEndpointGuard, std::string> open(std::filesystem::path const& root,
                                                                std::filesystem::path const& socket_path,
                                                                bool create);
    std::expected<void, std::string> revalidate() const;
    // The folders still hold, and the socket file is a socket of this user
    // with mode exactly 0600.
    std::expected<void, std::string> validate_socket() const;
    std::filesystem::path const& endpoint() const { return m_socket_path; }

private:
    NativeEndpointGuard(std::filesystem::path socket_path, EndpointDirectory root,
                        std::optional<EndpointDirectory> temporary, EndpointDirectory directory)
        : m_socket_path(std::move(socket_path)), m_root(std::move(root)), m_temporary(std::move(temporary)),
          m_directory(std::move(directory))
    {
    }
    std::filesystem::path m_socket_path;
    EndpointDirectory m_root;
    std::optional<EndpointDirectory> m_temporary;
    EndpointDirectory m_directory;
};

// A connected stream socket to `path`, or nothing when the connection is
// refused or not made within `limit`; the errno of a failure (ETIMEDOUT for
// the limit) lands in `error` when given.
std::optional<int> connect_unix(std::filesystem::path const& path, std::chrono::milliseconds limit,
                                int* error = nullptr);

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
