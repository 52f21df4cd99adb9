#include "uninstall_protocol/launch.h"

#include "uninstall_protocol/desktop_ops.h"
#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/terminal.h"
#include "uninstall_protocol/private_files.h"
#include "common/env.h"
#include "common/process.h"
#include "common/text.h"

#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace quillmere::uninstall_protocol {

namespace {

// Every worker we start gets a thread that waits for it, so its exit status
// is collected the moment it ends.
struct Reaper {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<pid_t, int> ended;

    void watch(pid_t pid)
    {
        std::thread([this, pid] {
            int status = 0;
            pid_t got;
            do {
                got = ::waitpid(pid, &status, 0);
            } while (got < 0 && errno == EINTR);
            std::lock_guard lock(mutex);
            ended[pid] = got == pid ? status : -1;
            changed.notify_all();
        }).detach();
    }

    std::optional<int> wait(pid_t pid, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return ended.contains(pid); });
        auto it = ended.find(pid);
        if (it == ended.end())
            return std::nullopt;
        return it->second;
    }
};

Reaper& reaper()
{
    static Reaper instance;
    return instance;
}

Result<pid_t> spawn_copy(ObjectIdentity const& copy, std::string const& subcommand, ReportPaths const& paths)
{
    // Pinned: the descriptor opened and checked against the recorded
    // identity is the program run, so a file swapped in under the name
    // between the check and the start is never executed.
    auto pinned = open_exact_private_object(copy);
    if (!pinned)
        return std::unexpected(pinned.error());
    std::vector<std::string> words { copy.path.native(), subcommand, "--request",
                                     common::replace_invalid_utf8(paths.request.native()) };
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    auto environment = worker_environment();
    std::vector<char*> envp;
    for (auto& word : environment)
        envp.push_back(word.data());
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(spawn_uninstall_error(errno));
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(spawn_uninstall_error(error));
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::syscall(SYS_execveat, pinned->get(), "", argv.data(), envp.data(), AT_EMPTY_PATH);
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    int fork_error = errno;
    ::close(null_fd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(spawn_uninstall_error(fork_error));
    }
    auto exec_error = common::exec_report_error(report[0]);
    ::close(report[0]);
    reaper().watch(pid);
    if (exec_error) {
        reaper().wait(pid, std::chrono::seconds(30));
        return std::unexpected(spawn_uninstall_error(*exec_error));
    }
    return pid;
}

// Kills the worker (and anything it started in its group) and waits until
// it is confirmed gone.
bool kill_and_confirm(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return reaper().wait(pid, std::chrono::seconds(30)).has_value();
}

// The start identity of a worker we just spawned. posix_spawn returns while
// the kernel is still replacing the child's image, when its command line can
// read as empty; the identity counts only once it shows the command line we
// started, so the worker computes the same text for itself.
Result<std::string> identity_of(pid_t pid, fs::path const& program, std::string const& subcommand,
                                ReportPaths const& paths)
{
    auto expected_suffix = ":" + sha256_bytes(program.native() + " " + subcommand + " --request "
                                              + common::replace_invalid_utf8(paths.request.native()));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (auto ended = reaper().wait(pid, std::chrono::milliseconds(0)))
            return std::unexpected(worker_stopped_before_ready(wait_status_description(*ended)));
        auto identity = process_start_identity(static_cast<std::uint32_t>(pid));
        if (!identity)
            return std::unexpected(kRemovalStateUncertain);
        if (!*identity) {
            // A worker that ended just now has no identity left to read: it
            // stopped before it was ready, which the owner is told as such.
            if (auto ended = reaper().wait(pid, std::chrono::milliseconds(200)))
                return std::unexpected(worker_stopped_before_ready(wait_status_description(*ended)));
            return std::unexpected(kWorkerProcessUnverified);
        }
        if ((*identity)->ends_with(expected_suffix))
            return **identity;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unexpected(kWorkerProcessUnverified);
}

// Whether the lease shows the worker past its spawn, or the removal already
// finished.
Result<bool> taken_over(ReportPaths const& paths, std::optional<Lease> const& lease)
{
    if (lease)
        return lease->stage > LeaseStage::WorkerSpawned;
    auto terminal = read_terminal(paths);
    if (!terminal)
        return std::unexpected(terminal.error());
    return terminal->has_value();
}

// Why the wait for the worker's start ended without it. A read that fails
// inside the window leaves the child running: it may still be the one
// writing the bundle, and only a child confirmed gone lets the launch hand
// the desktop lease back.
struct StartWaitFailure {
    std::string text;
    bool stop_child { true };
};

// Waits until the worker has taken over, within the start window.
std::expected<void, StartWaitFailure> await_worker_start(ReportPaths const& paths, pid_t pid,
                                                         std::chrono::milliseconds window,
                                                         common::Clock const& clock)
{
    auto deadline = clock.steady_now() + window;
    for (;;) {
        // A read begun once the window has run out would be refused unread:
        // the worker simply never took over in time. Only a read the window
        // cuts short answers in its own words.
        if (clock.steady_now() >= deadline)
            return std::unexpected(StartWaitFailure { kWorkerNotStarted });
        auto lease = load_lease_before(paths, deadline, clock);
        if (!lease)
            return std::unexpected(StartWaitFailure { lease.error(), clock.steady_now() >= deadline });
        auto started = taken_over(paths, *lease);
        if (!started)
            return std::unexpected(StartWaitFailure { started.error(), false });
        if (*started)
            return {};
        if (auto ended = reaper().wait(pid, std::chrono::milliseconds(0))) {
            // It may have taken over, and ended, since the read above; once
            // it has ended the bundle stands still. Such a removal is the
            // report's to resume.
            auto last = load_lease(paths);
            if (!last)
                return std::unexpected(StartWaitFailure { last.error() });
            auto late = taken_over(paths, *last);
            if (!late)
                return std::unexpected(StartWaitFailure { late.error() });
            if (*late)
                return {};
            return std::unexpected(StartWaitFailure { worker_stopped_before_ready(wait_status_description(*ended)) });
        }
        // Paused on the given clock, so the window passes on that clock.
        std::mutex pause;
        std::condition_variable never;
        std::unique_lock<std::mutex> held(pause);
        clock.wait_until(never, held, clock.steady_now() + std::chrono::milliseconds(10));
    }
}

}

std::string wait_status_description(int wait_status)
{
    if (WIFEXITED(wait_status))
        return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        auto signal = WTERMSIG(wait_status);
        char const* name = sigabbrev_np(signal);
        return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "wait status: " + std::to_string(wait_status);
}

std::string worker_stopped_before_ready(std::string_view status)
{
    return "Quillmere's removal worker stopped before it was ready (" + std::string(status)
        + "). Repair or update Quillmere, then try again.";
}

std::string spawn_uninstall_error(int error_number)
{
    std::fprintf(stderr, "[desktop] launch shared uninstall: %s\n", std::strerror(error_number));
    return error_number == ENOENT ? kHelperNotFound : kRemovalNotStarted;
}

std::vector<std::string> worker_environment()
{
    std::vector<std::string> out { "PATH=/usr/bin:/bin:/usr/sbin:/sbin" };
    for (char const* name : { "HOME", "USERPROFILE", "LOCALAPPDATA", "TMPDIR", "TEMP", "TMP" })
        if (auto value = common::env_nonempty(name))
            out.push_back(std::string(name) + "=" + *value);
    return out;
}

std::optional<int> wait_for_worker_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    return reaper().wait(pid, timeout);
}

Result<StartedWorker> launch_worker(ReportPaths const& paths, Request const& request, WorkerRunOptions const& options)
{
    auto give_up = [&](std::string error) -> Result<StartedWorker> {
        (void)abort_prestart_bundle(paths);
        return std::unexpected(std::move(error));
    };
    auto matches = exact_object_matches(request.runtime_worker);
    if (!matches || !*matches)
        return give_up(kRemovalStateUncertain);
    auto pid = spawn_copy(request.runtime_worker, "uninstall-worker", paths);
    if (!pid)
        return give_up(pid.error());
    if (options.reached)
        options.reached("worker spawned");
    // From here a failure first ends the child; only a child confirmed gone
    // lets the launch hand the desktop lease back.
    auto fail = [&](std::string error) -> Result<StartedWorker> {
        if (!kill_and_confirm(*pid))
            return std::unexpected(std::move(error));
        return give_up(std::move(error));
    };
    auto copy = private_object_identity(request.runtime_worker.path, request.runtime_worker.sha256);
    if (!copy || !(*copy == request.runtime_worker))
        return fail(kRemovalStateUncertain);
    auto identity = identity_of(*pid, request.runtime_worker.path, "uninstall-worker", paths);
    if (!identity)
        return fail(identity.error());
    auto lease = mark_worker_spawned(paths, static_cast<std::uint32_t>(*pid), *identity, *copy);
    if (!lease)
        return fail(lease.error());
    if (options.reached)
        options.reached("spawn recorded");
    if (auto started = await_worker_start(paths, *pid, options.start_window, *options.clock); !started) {
        if (!started.error().stop_child)
            return std::unexpected(std::move(started.error().text));
        return fail(std::move(started.error().text));
    }
    return StartedWorker { *pid, *identity, *lease };
}

std::expected<StartedWorker, ResumeFailure> resume_worker_from(ReportPaths const& paths, Lease const& expected,
                                                              ObjectIdentity const& copy)
{
    auto pid = spawn_copy(copy, "uninstall-worker-resume", paths);
    if (!pid)
        return std::unexpected(ResumeFailure { pid.error() });
    auto identity = identity_of(*pid, copy.path, "uninstall-worker-resume", paths);
    if (!identity) {
        kill_and_confirm(*pid);
        return std::unexpected(ResumeFailure { identity.error() });
    }
    auto lease = expected.stage < LeaseStage::WorkerStarted
        ? mark_prestart_worker_spawned(paths, expected, static_cast<std::uint32_t>(*pid), *identity, copy)
        : mark_worker_resumed(paths, expected, static_cast<std::uint32_t>(*pid), *identity, copy);
    if (!lease) {
        kill_and_confirm(*pid);
        return std::unexpected(ResumeFailure { lease.error(), true });
    }
    return StartedWorker { *pid, *identity, *lease };
}

Result<StartedWorker> resume_worker(ReportPaths const& paths, Request const& request, Lease const& expected,
                                    WorkerRunOptions const&)
{
    ObjectIdentity const* copy = nullptr;
    if (auto run = exact_object_matches(request.runtime_worker); run && *run)
        copy = &request.runtime_worker;
    else if (auto recovery = exact_object_matches(request.runtime_recovery_worker); recovery && *recovery)
        copy = &request.runtime_recovery_worker;
    if (!copy)
        return contract_failure();
    auto started = resume_worker_from(paths, expected, *copy);
    if (!started)
        return std::unexpected(started.error().text);
    return std::move(*started);
}

}
