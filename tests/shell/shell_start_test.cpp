// The window shell is built at every start of the application, and must
// always come up. Each build is a process of its own (the toolkit's and the
// engine's one-time set-up happens once a process), started many times side
// by side on one private display: a build that has not returned within
// half a minute (a build takes well under a second) is stuck, and the test
// names how many were.

#include "common/testing/temp_home.h"
#include "platform/shell.h"
#include "tests/shell/page_window.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr char const* kBuildOnce = "--build-once";

// The child: builds the shell as the application does, says so, and ends.
int build_once(char const* data_folder)
{
    testing::ProbePage page("<!DOCTYPE html><title>start</title>", "", "default-src 'self'");
    auto options = testing::page_window_options(page, data_folder);
    options.application_id = "app.quillmere.start-test";
    auto shell = make_gtk_shell(std::move(options));
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        std::_Exit(1);
    }
    std::fputs("built\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

struct Build {
    pid_t pid { -1 };
    int out { -1 };
};

// A port free now, for a child's inspector server.
int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

Build start_build(std::string const& self, std::string const& folder)
{
    // The engine's inspector server, as the window benches start it: its
    // set-up reaches for the network on this thread while the toolkit's bus
    // set-up runs on another.
    std::string inspector = "127.0.0.1:" + std::to_string(free_port());
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", inspector.c_str(), 1);
        ::execl(self.c_str(), self.c_str(), kBuildOnce, folder.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return { pid, pipe_fds[0] };
}

// Whether the build said "built" before `limit`; a stuck one is killed.
bool finished(Build build, std::chrono::milliseconds limit)
{
    std::string said;
    auto until = std::chrono::steady_clock::now() + limit;
    for (char c = 0; said.find('\n') == std::string::npos;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready { build.out, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 || ::read(build.out, &c, 1) != 1)
            break;
        said += c;
    }
    ::close(build.out);
    bool built = said == "built\n";
    if (!built)
        ::kill(build.pid, SIGKILL);
    int status = 0;
    ::waitpid(build.pid, &status, 0);
    return built && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ShellStart, EveryBuildOfTheWindowComesUp)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    // A session bus that is not there: reaching for it still runs the
    // toolkit's bus set-up on a thread of its own, beside the engine's.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-start-test-bus");
    testing::TempHome home;
    char self[4096] {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    constexpr int kBuilds = 200;
    constexpr int kSideBySide = 8;
    int stuck = 0;
    for (int done = 0; done < kBuilds; done += kSideBySide) {
        std::vector<Build> builds;
        for (int i = 0; i < kSideBySide; ++i)
            builds.push_back(start_build(self, (home.path() / ("web-" + std::to_string(done + i))).string()));
        for (auto const& build : builds) {
            ASSERT_GT(build.pid, 0);
            stuck += finished(build, std::chrono::seconds(30)) ? 0 : 1;
        }
    }
    EXPECT_EQ(stuck, 0) << stuck << " of " << kBuilds << " builds of the window did not come up";
}

}
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], quillmere::platform::kBuildOnce) == 0)
        return quillmere::platform::build_once(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
