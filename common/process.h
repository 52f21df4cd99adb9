#pragma once
// Child processes, always from an argument vector and never through a shell.

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quillmere::common {

struct ProcessSpec {
    std::string program; // a path, or a bare name looked up on PATH
    std::vector<std::string> args; // without the program itself
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    std::optional<std::string> stdin_data; // nullopt: standard input is /dev/null
    std::chrono::milliseconds timeout { std::chrono::seconds(30) };
    std::size_t output_limit { 16u << 20 }; // per stream; the rest is dropped
    bool new_process_group { true };
    // In a session of its own instead (a group of its own as well): for a
    // program started for the owner's desktop and left running, which no
    // signal to our group or session may reach.
    bool new_session { false };
};

struct ProcessResult {
    int exit_code { -1 }; // -1 when ended by a signal
    int signal { 0 };
    bool timed_out { false }; // killed (with its process group) at the time limit
    std::string out;
    std::string err;
    bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// The owner's sentence for a run refused because one of its texts holds a
// NUL byte: a C string would end there, and the program would be handed
// another text than the one asked for.
inline constexpr char kTextWithNul[] = "That text contains a character Quillmere can't use.";

// Why a run could not be had, with the system's error number so a caller
// decides on the number (a missing program, a refused permission), never on
// the wording.
struct ProcessError {
    enum class Stage {
        Setup, // pipes or the null device could not be opened
        Start, // the program could not be started
        StdinWrite, // the program stopped taking its standard input
        Wait, // the program's end could not be collected
        Refused, // a text of the run held a NUL byte; nothing was started (message: kTextWithNul)
    };
    Stage stage { Stage::Start };
    int error_number { 0 };
    std::string message; // e.g. "start /x/y: No such file or directory"
    // The system's text alone, e.g. "No such file or directory".
    std::string reason() const;
    bool not_found() const { return error_number == ENOENT; }
    bool permission_denied() const { return error_number == EACCES || error_number == EPERM; }
};

// Runs the program to its end or its time limit and collects both outputs.
// The program ends with the application: should the application end first
// (quit, crash, killed), the kernel kills the program too, so no run it was
// waiting for is left running on without it.
// Fails when the program cannot be started, when writing its standard input
// fails (the child is then left to end on its own and is reaped in the
// background) or when its end cannot be collected.
std::expected<ProcessResult, ProcessError> run_process_typed(ProcessSpec const& spec);
// The same, the failure as its text.
std::expected<ProcessResult, std::string> run_process(ProcessSpec const& spec);

// The one way a child of ours ends with the application: called in a child
// just forked from `parent` (the application's pid), before its exec. The
// kernel kills the child once the thread that forked it ends, and so once the
// application ends; a child whose application has already gone ends here.
// Makes only system calls, as a forked child of a threaded process must.
void end_with_parent(pid_t parent);

// The error number a child just forked wrote on its exec report pipe (a
// close-on-exec pipe the exec closes) because its exec failed; nothing when
// the exec closed the pipe, the program having started.
std::optional<int> exec_report_error(int read_end);

// Starts the program on the given descriptors as its standard input, output
// and error, for a caller that waits for it in its own way (reaping it with
// waitpid). It ends with the application, as a run does.
std::expected<pid_t, ProcessError> spawn_waited_typed(ProcessSpec const& spec, int in_fd, int out_fd, int err_fd);

// Starts the program with null standard streams and does not wait for it.
// It outlives the application on purpose (a daemon serving an orvik, a
// program opened for the owner).
// The caller owns reaping (waitpid) or leaves it to SIGCHLD handling.
std::expected<pid_t, ProcessError> spawn_detached_typed(ProcessSpec const& spec);
std::expected<pid_t, std::string> spawn_detached(ProcessSpec const& spec);

// Collects a started child's end on a thread of its own, whenever it comes,
// so a program left running never lingers as a zombie once it ends.
void reap_in_background(pid_t pid);

}
