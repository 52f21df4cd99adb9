#pragma once
// The one runner of the removal's short-lived child commands (the daemon's
// dry run, the worker's probe): a whole-second time limit counted from
// before the start and at most 16 MiB kept per output stream. Whatever the
// outcome, the child has ended and been reaped when the call returns; and it
// is killed when the application ends first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::removal {

inline constexpr std::size_t kBoundedOutputLimit = 16u << 20;

struct BoundedCommand {
    std::string program;
    std::vector<std::string> args; // without the program itself
    // nullopt: the application's own environment; else exactly these
    // "NAME=value" entries.
    std::optional<std::vector<std::string>> environment;
    // An open, verified executable to run in place of `program` (the path
    // is then only the child's argv[0]), so the file checked is the file run.
    int executable_fd { -1 };
};

struct BoundedOutput {
    std::string out;
    std::string err;
    int wait_status { 0 };
    bool exited_zero() const;
    // "exit status: 3" or "signal: 9 (SIGKILL)".
    std::string status_text() const;
};

struct BoundedError {
    enum class Kind { InvalidInput, TimedOut, InvalidData, System };
    Kind kind { Kind::System };
    int error_number { 0 }; // for System
    std::string text;
};

inline constexpr char const* kBoundedTimedOut = "bounded removal probe timed out and was reaped";
inline constexpr char const* kBoundedOverLimit = "bounded removal probe exceeded the output limit";

std::expected<BoundedOutput, BoundedError> command_output_bounded(BoundedCommand const& command,
                                                                  std::uint64_t seconds);

// The wait status as the platform describes it (see BoundedOutput).
std::string wait_status_text(int wait_status);

}
