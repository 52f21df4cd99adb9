/*
 * Exercises the request path end to end over real Unix sockets: a listener is started, requests
 * are posted or raw bytes written, and an atomic counter shows what got through. The callback runs
 * on the listener's thread, so the tests poll for an expected count and sleep before asserting
 * that nothing more arrived. Each counter is declared before its listener, since the callback
 * holds a reference to it.
 */
#include "platform/front_request.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(std::atomic<int> const& counter, int value)
{
    // 200 rounds of 10 ms give the listener's thread about two seconds; a count already reached
    // returns without sleeping.
    for (int i = 0; i < 200 && counter.load() < value; ++i)
        std::this_thread::sleep_for(10ms);
    // Read again, so an increment during the last sleep still counts.
    return counter.load() >= value;
}

// Writes `bytes` on a fresh connection, as a later instance (or anything
// else on the machine) could.
void send_raw(fs::path const& socket_path, std::string const& bytes)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A failed ASSERT in this helper returns from the helper, not from the test that called it.
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the length less one keep the path terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(FrontRequest, ARequestFromThisUserReachesTheRunningInstance)
{
    testing::TempHome home;
    auto socket = front_request_socket_path(home.data_home() / "app");
    std::atomic<int> received { 0 };

    EXPECT_FALSE(post_front_request(socket).has_value()); // nobody listens yet

    auto listener = FrontRequestListener::start(socket, [&] { ++received; });
    ASSERT_TRUE(listener.has_value()) << listener.error();
    struct stat folder {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    ASSERT_TRUE(post_front_request(socket).has_value());
    EXPECT_TRUE(wait_for(received, 1));

    // Anything but the request line is ignored.
    send_raw(socket, "frontier\n");
    // An empty string connects and hangs up without sending a byte.
    send_raw(socket, "");
    // A good request after the bad ones shows that they did not stop the listener.
    ASSERT_TRUE(post_front_request(socket).has_value());
    EXPECT_TRUE(wait_for(received, 2));
    // wait_for is content with two or more, so a wrongly counted line gets time to show before the
    // exact check.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(received.load(), 2);
}

TEST(FrontRequest, ASocketLeftByAnEndedInstanceIsReplaced)
{
    testing::TempHome home;
    auto socket = front_request_socket_path(home.data_home() / "app");
    std::atomic<int> received { 0 };
    {
        auto first = FrontRequestListener::start(socket, [] {});
        ASSERT_TRUE(first.has_value());
    } // stopped, the socket file stays behind
    ASSERT_TRUE(fs::exists(socket));
    auto second = FrontRequestListener::start(socket, [&] { ++received; });
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_TRUE(post_front_request(socket).has_value());
    EXPECT_TRUE(wait_for(received, 1));
}

TEST(FrontRequest, AnotherUserIsRefusedEvenWhenItCanReachTheSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    testing::TempHome home;
    // A folder of its own that another user can reach, so only the peer
    // check stands between.
    char pattern[] = "/tmp/qm-front-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path top(pattern);
    auto socket = front_request_socket_path(top / "app");
    std::atomic<int> received { 0 };
    auto listener = FrontRequestListener::start(socket, [&] { ++received; });
    ASSERT_TRUE(listener.has_value());
    // Done after start, which makes the socket's folder private and would otherwise keep the other
    // user out before the peer check.
    for (auto folder : { top, top / "app", socket.parent_path() })
        ::chmod(folder.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);

    // Filled in before the fork: the listener's thread makes this process multi-threaded, so the
    // child should keep to plain system calls.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because without root the process could no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        // The listener may already have hung up on us: that is the refusal.
        (void)::send(fd, "front\n", 6, MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(received.load(), 0);

    // The same listener still serves its own user, so the zero above was a refusal and not a dead
    // listener.
    ASSERT_TRUE(post_front_request(socket).has_value());
    EXPECT_TRUE(wait_for(received, 1));
    listener->reset();
    fs::remove_all(top);
}

TEST(FrontRequest, APathTooLongForASocketIsReported)
{
    // A Unix socket address holds 108 bytes on Linux, which the 120-character folder name alone
    // exceeds.
    auto socket = front_request_socket_path(fs::path("/tmp") / std::string(120, 'x'));
    auto listener = FrontRequestListener::start(socket, [] {});
    ASSERT_FALSE(listener.has_value());
    EXPECT_NE(listener.error().find("too long"), std::string::npos);
    EXPECT_FALSE(post_front_request(socket).has_value());
}

}
}
