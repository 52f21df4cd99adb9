#include "removal/bounded_command.h"
#include "platform/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <thread>

namespace quillmere::removal {
namespace {

using Clock = std::chrono::steady_clock;

BoundedCommand shell(std::string script) { return BoundedCommand { "/bin/sh", { "-c", std::move(script) } }; }

// The process has ended. A grandchild that outlived its parent is reaped by
// whoever adopted it, so it may still show as a zombie for a while.
void expect_gone(pid_t pid)
{
    auto running = [pid] { return platform::process_exists(pid) && !platform::process_is_zombie(pid); };
    for (int i = 0; i < 200 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(running()) << pid;
}

TEST(BoundedCommand, CollectsBothStreamsAndTheStatus)
{
    auto run = command_output_bounded(shell("printf out; printf err >&2; exit 3"), 5);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    EXPECT_EQ(run->out, "out");
    EXPECT_EQ(run->err, "err");
    EXPECT_FALSE(run->exited_zero());
    EXPECT_EQ(run->status_text(), "exit status: 3");

    auto missing = command_output_bounded(BoundedCommand { "/nonexistent/worker", {} }, 5);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, BoundedError::Kind::System);
    EXPECT_EQ(missing.error().error_number, ENOENT);
}

TEST(BoundedCommand, EndsAndReapsWhatOverrunsItsBounds)
{
    struct Case {
        char const* name;
        std::string script;
        std::uint64_t seconds;
        BoundedError::Kind kind;
        char const* text;
        double at_most_s;
    } cases[] = {
        { "sleeps past its limit", "echo $$ >&2; exec sleep 30", 1, BoundedError::Kind::TimedOut, kBoundedTimedOut, 3 },
        { "limit 0 kills in the first pass", "echo $$ >&2; exec sleep 30", 0, BoundedError::Kind::TimedOut,
          kBoundedTimedOut, 1 },
        // The shell exits at once; its background child keeps the pipes.
        { "grandchild holds the pipes", "sleep 30 & echo $! >&2; exit 0", 1, BoundedError::Kind::TimedOut,
          kBoundedTimedOut, 3 },
        { "16 MiB + 1 byte on standard error", "head -c 16777217 /dev/zero >&2", 30, BoundedError::Kind::InvalidData,
          kBoundedOverLimit, 20 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = Clock::now();
        auto run = command_output_bounded(shell(c.script), c.seconds);
        auto took = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().kind, c.kind);
        EXPECT_EQ(run.error().text, c.text);
        EXPECT_LE(took, c.at_most_s);
    }
}

TEST(BoundedCommand, LeavesNoProcessBehind)
{
    // The pid the script printed before it was cut off: the child (or the
    // grandchild holding the pipes) is gone once the call returns.
    for (auto const* script : { "echo $$ > \"$0\"; exec sleep 30", "sleep 30 & echo $! > \"$0\"; exit 0" }) {
        SCOPED_TRACE(script);
        auto file = std::filesystem::temp_directory_path() / ("bounded-pid-" + std::to_string(::getpid()));
        auto run = command_output_bounded(BoundedCommand { "/bin/sh", { "-c", script, file.native() } }, 1);
        ASSERT_FALSE(run.has_value());
        std::ifstream in(file);
        pid_t pid = 0;
        in >> pid;
        std::filesystem::remove(file);
        ASSERT_GT(pid, 0);
        expect_gone(pid);
    }
}

}
}
