/*
 * Runs real programs through the process runner and checks that a failure carries the right stage,
 * error number and exact wording. The tests cover three stages: Start with paths that can't be
 * executed, Refused with NUL bytes, and StdinWrite with a child that doesn't read. Typed failures
 * are also set against the text and detached forms, so a change to one form that the others don't
 * follow shows up here. The NUL and input tests end with a run that must succeed, which shows the
 * failure came from the input under test.
 */
#include "common/process.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace quillmere::common {
namespace {

TEST(ProcessError, FailedStartsCarryTheSystemError)
{
    testing::TempHome home;
    auto plain_file = home.path() / "not-executable";
    // Mode 0600 leaves no execute bit at all, so the exec fails with EACCES even for root, who
    // needs at least one such bit.
    ASSERT_TRUE(write_file_atomically(plain_file, "#!/bin/sh\n"));
    ::chmod(plain_file.c_str(), 0600);
    struct Case {
        std::string program;
        int error_number;
        bool not_found;
        bool permission_denied;
    } cases[] = {
        { (home.path() / "missing").string(), ENOENT, true, false },
        { plain_file.string(), EACCES, false, true },
    };
    for (auto const& c : cases) {
        auto run = run_process_typed({ .program = c.program });
        ASSERT_FALSE(run) << c.program;
        EXPECT_EQ(run.error().stage, ProcessError::Stage::Start) << c.program;
        EXPECT_EQ(run.error().error_number, c.error_number) << c.program;
        EXPECT_EQ(run.error().not_found(), c.not_found) << c.program;
        EXPECT_EQ(run.error().permission_denied(), c.permission_denied) << c.program;
        // The message names the program and the reason leaves it out; both take their wording from
        // strerror, so the test doesn't depend on the locale's text.
        EXPECT_EQ(run.error().message, "start " + c.program + ": " + std::strerror(c.error_number));
        EXPECT_EQ(run.error().reason(), std::strerror(c.error_number));
        // A detached start isn't waited for, yet a failed exec must still come back as an error
        // and not as a process id.
        auto spawned = spawn_detached_typed({ .program = c.program });
        ASSERT_FALSE(spawned);
        EXPECT_EQ(spawned.error().error_number, c.error_number);
        // The text form keeps its wording.
        EXPECT_EQ(run_process({ .program = c.program }).error(), run.error().message);
    }
}

TEST(ProcessError, ATextHoldingNulRunsNothing)
{
    using namespace std::string_literals;
    testing::TempHome home;
    // The s suffix on the texts below keeps the bytes after the NUL: "x\0y"s has three characters,
    // while a plain literal would become "x" and the run would start.
    auto marker = (home.path() / "ran").string();
    // Each run would leave the marker if it started.
    std::vector<ProcessSpec> const specs {
        { .program = "/bin/sh", .args = { "-c", "touch " + marker, "x\0y"s } },
        { .program = "/bin/sh\0junk"s, .args = { "-c", "touch " + marker } },
        { .program = "/bin/sh", .args = { "-c", "touch " + marker }, .set_env = { { "A", "b\0c"s } } },
        { .program = "/bin/sh", .args = { "-c", "touch " + marker }, .cwd = home.path() / "a\0b"s },
    };
    for (auto const& spec : specs) {
        auto run = run_process_typed(spec);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().stage, ProcessError::Stage::Refused);
        EXPECT_EQ(run.error().message, kTextWithNul);
        EXPECT_EQ(run.error().reason(), kTextWithNul);
        EXPECT_EQ(run_process(spec).error(), kTextWithNul);
        EXPECT_EQ(spawn_detached_typed(spec).error().stage, ProcessError::Stage::Refused);
    }
    // Checked after the loop, so one marker left by any of the four specs, run or detached, fails
    // the test.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(run_process_typed({ .program = "/bin/sh", .args = { "-c", "touch " + marker } }));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the same run without the NUL starts";
}

TEST(ProcessError, InputThatTheChildNeverReadsIsAFailedWrite)
{
    // More than a pipe holds, to a child that ends without reading: the
    // write fails with EPIPE and this process is not killed by SIGPIPE.
    auto run = run_process_typed({ .program = "/bin/true", .stdin_data = std::string(4u << 20, 'x') });
    // 4u << 20 is 4194304 bytes against the usual 65536 of a Linux pipe, so bytes are still
    // unwritten when the child exits.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().stage, ProcessError::Stage::StdinWrite);
    EXPECT_EQ(run.error().error_number, EPIPE);
    EXPECT_EQ(run.error().message, std::string("write input: ") + std::strerror(EPIPE));

    // Input that is read whole is no failure.
    auto read = run_process_typed({ .program = "/bin/sh", .args = { "-c", "wc -c" }, .stdin_data = std::string(1u << 20, 'x') });
    ASSERT_TRUE(read);
    // wc prints its count only at end of input, so this also shows that the pipe is closed after
    // the last of the 1u << 20 bytes.
    EXPECT_EQ(read->out, "1048576\n");
}

}
}
