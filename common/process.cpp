/*
 * Starts child programs and, for waited runs, feeds their input, collects their output and
 * enforces a deadline. The public starters all pass through `spawn`, which builds argv and the
 * environment and then takes one of two routes: a hand-written fork and exec for children that
 * must die with us, or posix_spawn for those that may outlive us. `run_process_typed` drives the
 * first kind with pipes and one poll loop, then waits for the exit. Failures travel as a
 * `ProcessError` naming the stage reached, while a timeout is a normal result with a flag set. A
 * started pid has to be waited for exactly once, here or by the caller.
 */
#include "common/process.h"
#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillmere::common {

namespace {

// Inherited entries are copied unless their name is set or unset by the run, then the set ones are
// appended. A name listed in both `unset_env` and `set_env` therefore ends up set.
std::vector<std::string> build_environment(ProcessSpec const& spec)
{
    std::vector<std::string> out;
    auto overridden = [&](std::string_view entry) {
        // "LANG=C" gives "LANG"; an entry without '=' is compared whole, since `substr` takes npos
        // as the rest of the text.
        auto name = entry.substr(0, entry.find('='));
        if (std::find(spec.unset_env.begin(), spec.unset_env.end(), name) != spec.unset_env.end())
            return true;
        return std::any_of(spec.set_env.begin(), spec.set_env.end(), [&](auto const& pair) { return pair.first == name; });
    };
    for (char** entry = environ; entry && *entry; ++entry)
        if (!overridden(*entry))
            out.emplace_back(*entry);
    for (auto const& [name, value] : spec.set_env)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged for as long as the array
// is used. The closing null is how exec finds the end.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Owns both ends, with -1 meaning closed. Code that closes one end by hand must set it to -1, or
// the destructor would close that number again, perhaps after another thread has been given it.
struct Pipe {
    int read_end { -1 };
    int write_end { -1 };
    ~Pipe() { close_both(); }
    void close_both()
    {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        read_end = write_end = -1;
    }
    // Close-on-exec keeps these ends out of children started meanwhile by other threads; a stray
    // copy of a write end would hold back the end of file.
    bool open() { int fds[2]; if (::pipe2(fds, O_CLOEXEC) != 0) return false; read_end = fds[0]; write_end = fds[1]; return true; }
};

ProcessError process_error(ProcessError::Stage stage, std::string const& what, int error_number)
{
    return ProcessError { stage, error_number, sys_error(what, error_number) };
}

// Writes to the child's input with SIGPIPE held back on this thread, so a
// child that has gone away answers EPIPE instead of ending this process.
ssize_t write_without_sigpipe(int fd, std::string_view bytes)
{
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    auto written = ::write(fd, bytes.data(), bytes.size());
    // Saved because `sigtimedwait` below finishes by failing with EAGAIN, while callers read errno
    // to tell a full pipe from a reader that has gone.
    int saved = errno;
    if (written < 0 && saved == EPIPE) {
        // Consume the signal this write raised before unblocking it.
        timespec none {};
        while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

// Whether every text that becomes a C string of the run is whole.
bool free_of_nul(ProcessSpec const& spec)
{
    // A C string stops at the first NUL, so an argument "a\0b" would reach the program as "a";
    // such a run is refused instead of being cut short.
    auto whole = [](std::string_view text) { return text.find('\0') == std::string_view::npos; };
    if (!whole(spec.program) || (spec.cwd && !whole(spec.cwd->native())))
        return false;
    for (auto const& arg : spec.args)
        if (!whole(arg))
            return false;
    for (auto const& [name, value] : spec.set_env)
        if (!whole(name) || !whole(value))
            return false;
    return std::all_of(spec.unset_env.begin(), spec.unset_env.end(), whole);
}

}

// Blocks until the write end is closed everywhere, so the caller must close its own copy first. A
// whole int is the errno of a failed start; end of file, from a successful exec closing the pipe,
// gives nullopt, as does a read error.
std::optional<int> exec_report_error(int read_end)
{
    int error = 0;
    ssize_t reported;
    do {
        reported = ::read(read_end, &error, sizeof error);
    } while (reported < 0 && errno == EINTR);
    if (reported != static_cast<ssize_t>(sizeof error))
        return std::nullopt;
    return error;
}

// Called in the child. The setting survives the exec of an ordinary program but is not inherited
// by processes the child forks itself.
void end_with_parent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The application may have ended before the line above took hold.
    if (::getppid() != parent)
        ::_exit(127);
}

namespace {

// In a child between fork and exec, where only system calls are safe: puts
// `fd` on the standard stream `target`, kept open across the exec.
bool put_stream(int fd, int target)
{
    // `dup2` onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; a real `dup2` copy never carries it.
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// Starts a child that ends with the application: the kernel kills it when
// the thread that started it ends, and so when the application ends, however
// it ends (quit, crash, killed). A run the application waits for is never
// left running on without it. Set up as posix_spawn would set it up (own
// group or session, default signals, the three streams, the folder); a
// failure before the exec comes back through a pipe closed by the exec.
std::expected<pid_t, ProcessError> spawn_ending_with_us(ProcessSpec const& spec, char* const* argv, char* const* envp,
                                                        int in_fd, int out_fd, int err_fd)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(process_error(ProcessError::Stage::Setup, "pipe", errno));
    // A name without a slash, such as "git", is looked up in PATH; "./git" is used as a path, and
    // is resolved after the change to `cwd`. The lookup uses this process's own PATH, not one
    // given in `set_env`.
    bool const search = spec.program.find('/') == std::string::npos;
    char const* cwd = spec.cwd ? spec.cwd->c_str() : nullptr;
    // Read before the fork, so the child can tell whether its parent is still the one that started
    // it.
    pid_t const parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        end_with_parent(parent);
        if (spec.new_session)
            ::setsid();
        else if (spec.new_process_group)
            ::setpgid(0, 0);
        // An ignored signal stays ignored across exec, so each is put back to its default. This
        // comes before the mask is cleared, so that a signal held back until then cannot run one
        // of our handlers in the child.
        struct sigaction fresh {};
        fresh.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &fresh, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The checks stop at the first failure, so errno still belongs to the step that failed.
        int error = 0;
        if (!put_stream(in_fd, 0) || !put_stream(out_fd, 1) || !put_stream(err_fd, 2) || (cwd && ::chdir(cwd) != 0))
            error = errno;
        // Exec returns only when it fails. On success the report pipe closes with nothing written,
        // which the parent reads as a good start.
        if (!error) {
            if (search)
                ::execvpe(spec.program.c_str(), argv, envp);
            else
                ::execve(spec.program.c_str(), argv, envp);
            error = errno;
        }
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // Taken before the `close` below, which may change errno.
    int const fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(process_error(ProcessError::Stage::Start, "start " + spec.program, fork_error));
    }
    // Waiting here also means that the child's new group or session already exists when this
    // function returns, so a later kill of the whole group finds it.
    auto exec_error = exec_report_error(report[0]);
    ::close(report[0]);
    if (exec_error) {
        // The child exits right after reporting; collecting it here keeps a failed start from
        // leaving a zombie.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(process_error(ProcessError::Stage::Start, "start " + spec.program, *exec_error));
    }
    return pid;
}

enum class Lifetime {
    EndsWithUs, // a run the application waits for
    LeftRunning, // started for the owner or as a service, on purpose outliving us
};

// Spawns with the given descriptors for the three standard streams.
std::expected<pid_t, ProcessError> spawn(ProcessSpec const& spec, int in_fd, int out_fd, int err_fd, Lifetime lifetime)
{
    if (!free_of_nul(spec))
        return std::unexpected(ProcessError { ProcessError::Stage::Refused, EINVAL, kTextWithNul });
    std::vector<std::string> argv_strings { spec.program };
    argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
    // The strings behind `argv` and `envp` are locals of this function, and both routes below have
    // finished with them by the time it returns.
    auto argv = pointers(argv_strings);
    auto env_strings = build_environment(spec);
    auto envp = pointers(env_strings);
    if (lifetime == Lifetime::EndsWithUs)
        return spawn_ending_with_us(spec, argv.data(), envp.data(), in_fd, out_fd, err_fd);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A session leader already leads its own group, so the session takes precedence when both are
    // asked for.
    if (spec.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (spec.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered after the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    bool search = spec.program.find('/') == std::string::npos;
    // These calls return the error number instead of setting errno, so `rc` goes into the error
    // directly.
    int rc = search ? ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data())
                    : ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return std::unexpected(process_error(ProcessError::Stage::Start, "start " + spec.program, rc));
    return pid;
}

// An exit fills `exit_code` and a death by signal fills `signal`; the other field keeps its
// initial value.
void fill_status(ProcessResult& result, int status)
{
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

}

std::string ProcessError::reason() const
{
    // The last separator counts: "a: b: c" gives "c", and a message without one is returned whole.
    auto separator = message.rfind(": ");
    return separator == std::string::npos ? message : message.substr(separator + 2);
}

std::expected<ProcessResult, ProcessError> run_process_typed(ProcessSpec const& spec)
{
    Pipe in, out, err;
    if (!out.open() || !err.open() || (spec.stdin_data && !in.open()))
        return std::unexpected(process_error(ProcessError::Stage::Setup, "pipe", errno));
    int null_fd = -1;
    // Without input the child reads end of file at once, and never takes from our own standard
    // input.
    if (!spec.stdin_data) {
        null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0)
            return std::unexpected(process_error(ProcessError::Stage::Setup, "open /dev/null", errno));
    }
    auto pid = spawn(spec, spec.stdin_data ? in.read_end : null_fd, out.write_end, err.write_end, Lifetime::EndsWithUs);
    if (null_fd >= 0)
        ::close(null_fd);
    // Once the child runs, our copies of its ends must go: the reads below see end of file only
    // when no write end is left open, ours included.
    if (!pid)
        return std::unexpected(pid.error());
    ::close(out.write_end); out.write_end = -1;
    ::close(err.write_end); err.write_end = -1;
    // The input end must not block. With more input than the pipe holds, we would be stuck writing
    // while the child was stuck on output nobody reads.
    if (spec.stdin_data) {
        ::close(in.read_end); in.read_end = -1;
        ::fcntl(in.write_end, F_SETFL, O_NONBLOCK);
    }

    ProcessResult result;
    std::optional<ProcessError> input_failure;
    std::string_view pending_input = spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
    // Empty input is closed straight away, since nothing in the loop would be left to write.
    if (spec.stdin_data && pending_input.empty()) {
        ::close(in.write_end); in.write_end = -1;
    }
    // One deadline covers both the streaming and the wait for the exit that follows.
    auto deadline = std::chrono::steady_clock::now() + spec.timeout;
    char buffer[65536];
    // Only the outputs keep the loop going. A grandchild that inherited one of them keeps it open
    // after the child has exited, until it closes it or the deadline passes.
    while (out.read_end >= 0 || err.read_end >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out.read_end >= 0) fds[count++] = { out.read_end, POLLIN, 0 };
        if (err.read_end >= 0) fds[count++] = { err.read_end, POLLIN, 0 };
        if (in.write_end >= 0) fds[count++] = { in.write_end, POLLOUT, 0 };
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.9 ms left counts as 0 and ends the run as timed out.
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // With 250 ms left it waits at most 250, with 90000 at most 1000 before looking again; the
        // cap also keeps the value within an int. An interrupted poll gives -1, which skips the
        // loop below and starts a new round.
        int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count && ready > 0; ++i) {
            if (!fds[i].revents)
                continue;
            // Any event on the input end leads to a write, including the error raised when the
            // reader has gone; the write then fails with EPIPE and names the cause.
            if (fds[i].fd == in.write_end) {
                auto written = write_without_sigpipe(in.write_end, pending_input);
                if (written > 0)
                    pending_input.remove_prefix(static_cast<std::size_t>(written));
                if (written < 0 && errno != EAGAIN && errno != EINTR) {
                    input_failure = process_error(ProcessError::Stage::StdinWrite, "write input", errno);
                    // Dropping the rest makes the next check close the end, as it does after a
                    // complete write. EAGAIN and EINTR keep the rest for a later round.
                    pending_input = {};
                }
                if (pending_input.empty()) {
                    ::close(in.write_end);
                    in.write_end = -1;
                }
                continue;
            }
            auto& target = fds[i].fd == out.read_end ? result.out : result.err;
            // A reference, so that setting it to -1 below marks the pipe's own end as closed.
            int& fd = fds[i].fd == out.read_end ? out.read_end : err.read_end;
            auto got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                // Output past the limit is still read, then dropped, so the child never blocks on
                // a full pipe. With a limit of 100000 and 65536 bytes kept, another 65536 read
                // adds only 34464.
                auto room = spec.output_limit > target.size() ? spec.output_limit - target.size() : 0;
                target.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    // Both outputs ended with input still unwritten: once the child is gone
    // the rest of the write fails as it would have, and is said as such.
    bool input_left = !input_failure && !result.timed_out && in.write_end >= 0 && !pending_input.empty();
    if (input_failure) {
        // The caller hears of the failed write now; the child ends on its
        // own time and is collected here so it never lingers as a zombie.
        out.close_both();
        err.close_both();
        in.close_both();
        reap_in_background(*pid);
        return std::unexpected(*input_failure);
    }
    if (result.timed_out) {
        // The negative pid reaches the whole group, including what the child started. The child
        // has not been waited for yet, so its pid cannot have been reused.
        if (spec.new_process_group || spec.new_session)
            ::kill(-*pid, SIGKILL);
        ::kill(*pid, SIGKILL);
    }
    int status = 0;
    // The streams are closed; the child may still be running until it exits.
    for (;;) {
        // After the kill a blocking wait is short; otherwise it only looks, so that the deadline
        // can still be checked between tries.
        pid_t done = ::waitpid(*pid, &status, result.timed_out ? 0 : WNOHANG);
        if (done == *pid) {
            // If another process still holds the reading end, this write does not fail with EPIPE
            // and the run counts as finished normally.
            if (input_left && !result.timed_out && write_without_sigpipe(in.write_end, pending_input) < 0
                && errno == EPIPE)
                return std::unexpected(process_error(ProcessError::Stage::StdinWrite, "write input", EPIPE));
            break;
        }
        if (done < 0 && errno != EINTR)
            return std::unexpected(process_error(ProcessError::Stage::Wait, "wait for " + spec.program, errno));
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // Setting the flag turns the next `waitpid` into a blocking one, which collects
                // the killed child.
                result.timed_out = true;
                if (spec.new_process_group || spec.new_session)
                    ::kill(-*pid, SIGKILL);
                ::kill(*pid, SIGKILL);
                continue;
            }
            ::usleep(2000);
        }
    }
    // A timed-out run is returned as a result too, with the output read so far and the status the
    // child ended with.
    fill_status(result, status);
    return result;
}

std::expected<ProcessResult, std::string> run_process(ProcessSpec const& spec)
{
    auto result = run_process_typed(spec);
    if (!result)
        return std::unexpected(result.error().message);
    return std::move(*result);
}

std::expected<pid_t, std::string> spawn_detached(ProcessSpec const& spec)
{
    auto pid = spawn_detached_typed(spec);
    if (!pid)
        return std::unexpected(pid.error().message);
    return *pid;
}

// The new process is still our child and nothing here waits for it, so the caller has to collect
// it, for instance with `reap_in_background`.
std::expected<pid_t, ProcessError> spawn_detached_typed(ProcessSpec const& spec)
{
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_in < 0 || null_out < 0) {
        int error = errno;
        if (null_in >= 0) ::close(null_in);
        if (null_out >= 0) ::close(null_out);
        return std::unexpected(process_error(ProcessError::Stage::Setup, "open /dev/null", error));
    }
    auto pid = spawn(spec, null_in, null_out, null_out, Lifetime::LeftRunning);
    ::close(null_in);
    ::close(null_out);
    return pid;
}

// The kernel ties the child to the calling thread, so that thread must live as long as the child
// should. The caller keeps its descriptors and must wait for the pid.
std::expected<pid_t, ProcessError> spawn_waited_typed(ProcessSpec const& spec, int in_fd, int out_fd, int err_fd)
{
    return spawn(spec, in_fd, out_fd, err_fd, Lifetime::EndsWithUs);
}

void reap_in_background(pid_t pid)
{
    // The exit status is discarded, so no other code may wait for this pid. The loop retries only
    // when interrupted; any other failure ends the thread.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}
