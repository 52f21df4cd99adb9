#pragma once
// Child processes, always from an argument vector and never through a shell.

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
};

struct ProcessResult {
    int exit_code { -1 }; // -1 when ended by a signal
    int signal { 0 };
    bool timed_out { false }; // killed (with its process group) at the time limit
    std::string out;
    std::string err;
    bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Runs the program to its end or its time limit and collects both outputs.
// Fails only when the program cannot be started.
std::expected<ProcessResult, std::string> run_process(ProcessSpec const& spec);

// Starts the program with null standard streams and does not wait for it.
// The caller owns reaping (waitpid) or leaves it to SIGCHLD handling.
std::expected<pid_t, std::string> spawn_detached(ProcessSpec const& spec);

}
