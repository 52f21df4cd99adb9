/*
 * Runs the peer and screen checks against the test process itself. Both ends of a socket pair
 * belong to this process, so its own pid and executable stand for the daemon's, and scoped
 * environment variables steer the screen check into its fallback.
 */
#include "platform/peer_identity.h"

#include "common/testing/temp_home.h"
#include "platform/proc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

struct SocketPair {
    int fds[2] { -1, -1 };
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(PeerIdentity, NamesThePeerProcessAndItsStart)
{
    SocketPair pair;
    auto peer = peer_identity(pair.fds[0]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->process, process_start_identity(::getpid()));
    EXPECT_EQ(peer_identity(pair.fds[1]), peer);
    // An invalid descriptor makes getsockopt fail, which gives no identity.
    EXPECT_FALSE(peer_identity(-1));
}

TEST(PeerIdentity, TheDaemonIsThePeerRunningTheDaemonsFile)
{
    SocketPair pair;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_TRUE(verify_peer(pair.fds[0], self));
    EXPECT_TRUE(verify_peer(pair.fds[0], self)) << "asking again changes nothing";
    EXPECT_FALSE(verify_peer(pair.fds[0], "/bin/sh"));
    // Here stat on the expected path fails, unlike /bin/sh, which exists but has another inode.
    EXPECT_FALSE(verify_peer(pair.fds[0], "/nonexistent/quillmere-agentd"));
    // The same file under another name is the same program; a copy is not.
    quillmere::testing::TempHome home;
    auto link = home.path() / "agentd-link";
    std::filesystem::create_symlink(self, link);
    EXPECT_TRUE(verify_peer(pair.fds[0], link));
    // The copy has the same bytes but its own inode, which shows that content is not what is
    // compared.
    auto copy = home.path() / "agentd-copy";
    std::filesystem::copy_file(self, copy);
    EXPECT_FALSE(verify_peer(pair.fds[0], copy));
}

TEST(Interactive, WithoutASessionManagerADisplayDecides)
{
    // With no bus at this address the connection fails, and only the display variables are left to
    // decide.
    quillmere::testing::ScopedEnv no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system-bus");
    quillmere::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    {
        // DISPLAY is present but empty, which must count as no display.
        quillmere::testing::ScopedEnv display("DISPLAY", "");
        EXPECT_FALSE(interactive());
    }
    quillmere::testing::ScopedEnv display("DISPLAY", ":99");
    EXPECT_TRUE(interactive());
}

}
}
