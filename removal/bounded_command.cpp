#include "removal/bounded_command.h"
#include "uninstall_protocol/launch.h"
#include "common/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::removal {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 8192;
constexpr int kReadsPerPass = 8;

BoundedError system_error(int error_number)
{
    return BoundedError { BoundedError::Kind::System, error_number, std::strerror(error_number) };
}

std::unexpected<BoundedError> system_failure(int error_number) { return std::unexpected(system_error(error_number)); }

struct Pipe {
    int read { -1 };
    int write { -1 };
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    bool open() { return ::pipe2(&read, O_CLOEXEC) == 0; }
};

struct Stream {
    int fd { -1 };
    bool ended { false };
    std::string kept;
};

// Reads what is there now: until a read would block, the end, or the pass's
// read budget.
std::expected<bool, BoundedError> drain(Stream& stream)
{
    bool got_data = false;
    std::array<char, kReadSize> buffer {};
    for (int attempt = 0; attempt < kReadsPerPass && !stream.ended; ++attempt) {
        auto got = ::read(stream.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return system_failure(errno);
        }
        if (got == 0) {
            stream.ended = true;
            break;
        }
        if (stream.kept.size() + static_cast<std::size_t>(got) > kBoundedOutputLimit)
            return std::unexpected(BoundedError { BoundedError::Kind::InvalidData, 0, kBoundedOverLimit });
        stream.kept.append(buffer.data(), static_cast<std::size_t>(got));
        got_data = true;
    }
    return got_data;
}

// Ends the child and whatever it started in its group (a grandchild that
// still holds the pipes), then reaps the child.
BoundedError reap_after(pid_t pid, bool reaped, BoundedError failure)
{
    ::kill(-pid, SIGKILL);
    if (reaped)
        return failure;
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid)
        failure.text += std::string("; bounded removal probe reap failed: ") + std::strerror(errno);
    return failure;
}

}

bool BoundedOutput::exited_zero() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string BoundedOutput::status_text() const { return wait_status_text(wait_status); }

std::string wait_status_text(int wait_status) { return uninstall_protocol::wait_status_description(wait_status); }

std::expected<BoundedOutput, BoundedError> command_output_bounded(BoundedCommand const& command, std::uint64_t seconds)
{
    auto start = Clock::now();
    if (seconds > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                      Clock::time_point::max() - start).count()))
        return std::unexpected(BoundedError { BoundedError::Kind::InvalidInput, 0, "probe timeout overflow" });
    auto deadline = start + std::chrono::seconds(seconds);

    // Everything the child needs is built before the fork: after it, only
    // calls that are safe in a copy of a threaded process are made.
    std::vector<std::string> words;
    words.push_back(command.program);
    words.insert(words.end(), command.args.begin(), command.args.end());
    for (auto const& word : words)
        if (word.find('\0') != std::string::npos)
            return std::unexpected(BoundedError { BoundedError::Kind::InvalidInput, 0, "argument holds a NUL byte" });
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words = command.environment.value_or(std::vector<std::string> {});
    std::vector<char*> envp;
    for (auto& word : env_words)
        envp.push_back(word.data());
    envp.push_back(nullptr);
    char** child_env = command.environment ? envp.data() : environ;

    Pipe out, err, exec_report;
    if (!out.open() || !err.open() || !exec_report.open())
        return system_failure(errno);
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0)
        return system_failure(errno);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int error = errno;
        ::close(null_in);
        return system_failure(error);
    }
    if (pid == 0) {
        // A command of ours ends with the application that waits for it:
        // killed, the application leaves no dry run or probe running on.
        common::end_with_parent(parent);
        ::setpgid(0, 0);
        // Nothing to read: in a group of its own, a child reading a terminal
        // it inherited would be stopped by it and only end at its limit.
        ::dup2(null_in, 0);
        ::dup2(out.write, 1);
        ::dup2(err.write, 2);
        if (command.executable_fd >= 0)
            ::syscall(SYS_execveat, command.executable_fd, "", argv.data(), child_env, AT_EMPTY_PATH);
        else if (command.program.find('/') != std::string::npos)
            ::execve(command.program.c_str(), argv.data(), child_env);
        else
            ::execvpe(command.program.c_str(), argv.data(), child_env);
        int error = errno;
        (void)!::write(exec_report.write, &error, sizeof error);
        ::_exit(127);
    }
    ::close(null_in);
    ::close(out.write);
    out.write = -1;
    ::close(err.write);
    err.write = -1;
    ::close(exec_report.write);
    exec_report.write = -1;

    // The report pipe closes at the exec; an error number there means the
    // program never started.
    if (auto exec_error = common::exec_report_error(exec_report.read)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return system_failure(*exec_error);
    }

    Stream streams[2] { { out.read }, { err.read } };
    for (auto& stream : streams)
        if (::fcntl(stream.fd, F_SETFL, ::fcntl(stream.fd, F_GETFL) | O_NONBLOCK) < 0)
            return std::unexpected(reap_after(pid, false, system_error(errno)));

    bool reaped = false;
    int wait_status = 0;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline)
            return std::unexpected(
                reap_after(pid, reaped, BoundedError { BoundedError::Kind::TimedOut, 0, kBoundedTimedOut }));
        bool got_data = false;
        for (auto& stream : streams) {
            if (stream.ended)
                continue;
            auto drained = drain(stream);
            if (!drained)
                return std::unexpected(reap_after(pid, reaped, drained.error()));
            got_data = got_data || *drained;
        }
        if (!reaped) {
            pid_t got = ::waitpid(pid, &wait_status, WNOHANG);
            if (got < 0 && errno != EINTR)
                return std::unexpected(reap_after(pid, reaped, system_error(errno)));
            reaped = got == pid;
        }
        if (reaped && streams[0].ended && streams[1].ended) {
            if (Clock::now() < deadline)
                return BoundedOutput { std::move(streams[0].kept), std::move(streams[1].kept), wait_status };
            continue; // the next pass times out
        }
        if (got_data)
            continue;
        // Wait for data, at most 1 ms or what is left of the time.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched[2];
        nfds_t count = 0;
        for (auto& stream : streams)
            if (!stream.ended)
                watched[count++] = pollfd { stream.fd, POLLIN, 0 };
        int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1));
        if (count > 0)
            ::poll(watched, count, wait_ms);
        else if (wait_ms > 0)
            ::usleep(1000);
    }
}

}
