#include "uninstall_protocol/launch.h"

#include "uninstall_protocol/desktop_ops.h"
#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/terminal.h"
#include "uninstall_protocol/private_files.h"
#include "common/process.h"

#include <condition_variable>
#include <csignal>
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

Result<pid_t> spawn_copy(fs::path const& program, std::string const& subcommand, ReportPaths const& paths,
                         WorkerRunOptions const& options)
{
    common::ProcessSpec spec;
    spec.program = program.native();
    spec.args = { subcommand, "--request", paths.request.native() };
    spec.set_env = options.set_env;
    spec.new_process_group = true;
    auto pid = common::spawn_detached(spec);
    if (!pid)
        return contract_failure();
    reaper().watch(*pid);
    return *pid;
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
    auto expected_suffix = ":" + sha256_bytes(program.native() + " " + subcommand + " --request " + paths.request.native());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto identity = process_start_identity(static_cast<std::uint32_t>(pid));
        if (!identity || !*identity)
            return contract_failure();
        if ((*identity)->ends_with(expected_suffix))
            return **identity;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return contract_failure();
}

// Waits until the lease shows the worker past its spawn, or the removal
// already finished, within the start window.
Result<void> await_worker_start(ReportPaths const& paths, pid_t pid, std::chrono::milliseconds window)
{
    auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        bool ended = reaper().wait(pid, std::chrono::milliseconds(0)).has_value();
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::string(kReadWhileUpdatingError));
        auto lease = load_lease_before(paths, deadline);
        if (!lease)
            return std::unexpected(lease.error());
        if (*lease) {
            if ((*lease)->stage > LeaseStage::WorkerSpawned)
                return {};
        } else {
            auto terminal = read_terminal(paths);
            if (!terminal)
                return std::unexpected(terminal.error());
            if (*terminal)
                return {};
        }
        if (ended)
            return contract_failure(); // ended before it recorded its start
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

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
    if (!matches)
        return give_up(matches.error());
    if (!*matches)
        return give_up(contract_error());
    auto pid = spawn_copy(request.runtime_worker.path, "uninstall-worker", paths, options);
    if (!pid)
        return give_up(pid.error());
    // From here a failure first ends the child; only a child confirmed gone
    // lets the launch hand the desktop lease back.
    auto fail = [&](std::string error) -> Result<StartedWorker> {
        if (!kill_and_confirm(*pid))
            return std::unexpected(std::move(error));
        return give_up(std::move(error));
    };
    auto copy = private_object_identity(request.runtime_worker.path, request.runtime_worker.sha256);
    if (!copy)
        return fail(copy.error());
    if (!(*copy == request.runtime_worker))
        return fail(contract_error());
    auto identity = identity_of(*pid, request.runtime_worker.path, "uninstall-worker", paths);
    if (!identity)
        return fail(identity.error());
    auto lease = mark_worker_spawned(paths, static_cast<std::uint32_t>(*pid), *identity, *copy);
    if (!lease)
        return fail(lease.error());
    if (auto started = await_worker_start(paths, *pid, options.start_window); !started)
        return fail(started.error());
    return StartedWorker { *pid, *identity, *lease };
}

Result<StartedWorker> resume_worker(ReportPaths const& paths, Request const& request, Lease const& expected,
                                    WorkerRunOptions const& options)
{
    ObjectIdentity const* copy = nullptr;
    if (auto run = exact_object_matches(request.runtime_worker); run && *run)
        copy = &request.runtime_worker;
    else if (auto recovery = exact_object_matches(request.runtime_recovery_worker); recovery && *recovery)
        copy = &request.runtime_recovery_worker;
    if (!copy)
        return contract_failure();
    auto pid = spawn_copy(copy->path, "uninstall-worker-resume", paths, options);
    if (!pid)
        return std::unexpected(pid.error());
    auto fail = [&](std::string error) -> Result<StartedWorker> {
        kill_and_confirm(*pid);
        return std::unexpected(std::move(error));
    };
    auto identity = identity_of(*pid, copy->path, "uninstall-worker-resume", paths);
    if (!identity)
        return fail(identity.error());
    auto lease = expected.stage < LeaseStage::WorkerStarted
        ? mark_prestart_worker_spawned(paths, expected, static_cast<std::uint32_t>(*pid), *identity, *copy)
        : mark_worker_resumed(paths, expected, static_cast<std::uint32_t>(*pid), *identity, *copy);
    if (!lease)
        return fail(lease.error());
    return StartedWorker { *pid, *identity, *lease };
}

}
