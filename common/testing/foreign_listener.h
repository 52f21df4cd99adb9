#pragma once
// A Unix socket listened on by another user (nobody), in a fresh folder
// under /tmp: the socket someone else could plant where a daemon's socket
// is expected; or, made with `LoopbackTcp`, a loopback TCP port that user
// holds where a daemon's port is expected. It counts the bytes it receives
// on its first connection, so a test can show that nothing (no token)
// reached it. Needs root; callers skip otherwise.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::testing {

class ForeignListener {
public:
    static constexpr uid_t kNobody = 65534;

    struct LoopbackTcp { };

    // Forks the listener and waits until it listens.
    ForeignListener() { start(false); }
    explicit ForeignListener(LoopbackTcp) { start(true); }

    ~ForeignListener()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            int status = 0;
            ::waitpid(m_child, &status, 0);
        }
        ::close(m_report[0]);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    ForeignListener(ForeignListener const&) = delete;
    ForeignListener& operator=(ForeignListener const&) = delete;

    std::string const& socket_path() const { return m_socket; }
    // The `LoopbackTcp` listener's "127.0.0.1:<port>".
    std::string const& tcp_endpoint() const { return m_endpoint; }

    // The bytes its first connection received before the peer closed it
    // (or 2 s of silence passed); -1 when it could not report.
    long bytes_received()
    {
        long received = -1;
        if (::read(m_report[0], &received, sizeof received) != static_cast<ssize_t>(sizeof received))
            return -1;
        int status = 0;
        ::waitpid(m_child, &status, 0);
        m_child = -1;
        return received;
    }

private:
    void start(bool tcp)
    {
        char folder_template[] = "/tmp/quillmere-foreign-XXXXXX";
        if (::mkdtemp(folder_template) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        m_folder = folder_template;
        ::chmod(m_folder.c_str(), 0777);
        m_socket = m_folder + "/agentd.sock";
        int ready[2];
        if (::pipe(m_report) != 0 || ::pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        m_child = ::fork();
        if (m_child == 0)
            listen_as_nobody(ready[1], tcp);
        ::close(m_report[1]);
        ::close(ready[1]);
        std::uint16_t port = 0;
        EXPECT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port))
            << "the foreign listener did not start";
        ::close(ready[0]);
        if (tcp)
            m_endpoint = "127.0.0.1:" + std::to_string(port);
    }

    [[noreturn]] void listen_as_nobody(int ready, bool tcp)
    {
        ::close(m_report[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        std::uint16_t port = 0;
        int listener = -1;
        if (tcp) {
            listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
                || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                ::_exit(4);
            port = ntohs(address.sin_port);
        } else {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, m_socket.c_str(), sizeof address.sun_path - 1);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
                ::_exit(4);
            ::chmod(m_socket.c_str(), 0777);
        }
        (void)!::write(ready, &port, sizeof port);
        int connection = ::accept(listener, nullptr, nullptr);
        timeval limit { 2, 0 };
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        long total = 0;
        for (;;) {
            auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            total += got;
        }
        (void)!::write(m_report[1], &total, sizeof total);
        ::_exit(0);
    }

    std::string m_folder;
    std::string m_socket;
    std::string m_endpoint;
    int m_report[2] { -1, -1 };
    pid_t m_child { -1 };
};

}
