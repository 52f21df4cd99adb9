#include "tests/shell/xvfb_display.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace quillmere::testing {

std::expected<XvfbDisplay, std::string> XvfbDisplay::start()
{
    for (int attempt = 0;; ++attempt) {
        bool retry = false;
        auto display = start_once(retry);
        if (display || !retry || attempt == 4)
            return display;
    }
}

std::expected<XvfbDisplay, std::string> XvfbDisplay::start_once(bool& retry)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // -displayfd: the server picks a free display number and writes it here.
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args { "Xvfb", "-displayfd", fd_text, "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                    "-noreset" };
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::unexpected(std::string("start Xvfb: ") + std::strerror(rc));
    }
    std::string number;
    char c;
    pollfd ready { fds[0], POLLIN, 0 };
    // Only a bound on failure, waited out by no passing run: on a machine
    // busy with builds the server's start (its keymap compiled by a child)
    // has taken over thirty seconds.
    ssize_t got = 0;
    while (::poll(&ready, 1, 90000) > 0 && (got = ::read(fds[0], &c, 1)) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        // Read to its end: the server closed the pipe, it did not hang.
        retry = got == 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected("Xvfb did not report a display");
    }
    return XvfbDisplay(pid, ":" + number);
}

XvfbDisplay::XvfbDisplay(XvfbDisplay&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_name(std::move(other.m_name))
{
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

std::expected<std::unique_ptr<PrivateDisplay>, std::string> PrivateDisplay::start()
{
    auto display = XvfbDisplay::start();
    if (!display)
        return std::unexpected(display.error());
    return std::unique_ptr<PrivateDisplay>(new PrivateDisplay(std::move(*display)));
}

}
