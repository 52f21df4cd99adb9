/*
 * Checks process identities, existence, zombies and the pid listing against real child processes.
 * Each identity test forks a sleeper, waits until /proc shows the expected command line or name,
 * reads the identity, and then kills and reaps the child. Start times are checked by bracketing
 * them between two readings of the system uptime.
 */
#include "platform/proc.h"

#include "common/files.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmere::platform;
using quillmere::testing::TempHome;

namespace {

// A child that execs `sleep 30` with argv[0] as given, after renaming its
// command name to `comm` (the name /proc/<pid>/stat shows in parentheses).
pid_t start_sleeper(char const* argv0, char const* comm)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // An exec would reset the command name, so with comm given the child only pauses and argv0
        // has no effect.
        if (comm)
            ::prctl(PR_SET_NAME, comm, 0, 0, 0);
        if (comm) {
            // Stay in this image so the renamed command name remains visible.
            ::pause();
            ::_exit(0);
        }
        char* const argv[] = { const_cast<char*>(argv0), const_cast<char*>("30"), nullptr };
        ::execv("/bin/sleep", argv);
        ::_exit(127);
    }
    return pid;
}

// Reaping matters as much as killing: until waitpid returns, the pid still exists as a zombie.
void stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Clock ticks since boot now, from /proc/uptime: an independent reading of
// where a just-started process's start time must lie.
long long uptime_ticks()
{
    // The file holds two numbers and strtod stops after the first, the uptime in seconds: 12.5 at
    // 100 ticks per second gives 1250.
    auto text = quillmere::common::read_file("/proc/uptime");
    return static_cast<long long>(std::strtod(text.value().c_str(), nullptr) * ::sysconf(_SC_CLK_TCK));
}

long long start_of(std::string const& identity)
{
    // In "linux:1250:ab" the colons sit at 5 and 10, so the four characters from 6 on, "1250", are
    // parsed.
    auto first = identity.find(':');
    auto second = identity.find(':', first + 1);
    return std::stoll(identity.substr(first + 1, second - first - 1));
}

// exec happens after fork returns; wait until the child's command line shows it.
void wait_for_cmdline(pid_t pid, std::string const& expected)
{
    // Gives up silently after 500 tries of 2 ms, about a second, and leaves it to the caller's
    // assertions to fail.
    for (int i = 0; i < 500; ++i) {
        auto text = quillmere::common::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (text && *text == expected)
            return;
        ::usleep(2000);
    }
}

}

TEST(ProcessStartIdentity, NamesStartTimeAndCommandLine)
{
    TempHome home;
    long long const before = uptime_ticks();
    pid_t pid = start_sleeper("sleep", nullptr);
    ASSERT_GT(pid, 0);
    // The length is explicit because the text holds NULs: 6 bytes for "sleep" and 3 for "30", each
    // with its terminator. The literal is split because "\030" would be read as one octal escape.
    wait_for_cmdline(pid, std::string("sleep\0" "30\0", 9));
    auto identity = process_start_identity(pid);
    long long const after = uptime_ticks();
    // The child is stopped before the assertions, since a failing ASSERT returns at once and would
    // leave it running.
    stop(pid);
    ASSERT_TRUE(identity.has_value());
    std::string const digest = quillmere::common::sha256_hex("sleep 30");
    EXPECT_EQ(identity->substr(0, 6), "linux:");
    // The last 65 characters are the colon and the 64 hex digits of a SHA-256.
    EXPECT_EQ(identity->substr(identity->size() - 65), ":" + digest);
    // /proc/uptime and the start field round differently: allow a little.
    EXPECT_GE(start_of(*identity), before - 5);
    EXPECT_LE(start_of(*identity), after + 5);
}

TEST(ProcessStartIdentity, CommandNameWithParenthesesAndSpacesDoesNotShiftFields)
{
    TempHome home;
    long long const before = uptime_ticks();
    // The name imitates the fields that follow it and fits the 15 bytes the kernel keeps. Counting
    // from the first ')' would take six extra tokens, "S 1 2 3 4 5)", as fields, so field 22 would
    // really be field 16 and the start time would miss the bracket below.
    pid_t pid = start_sleeper("x", "a) S 1 2 3 4 5");
    ASSERT_GT(pid, 0);
    // Wait until the rename shows.
    std::string stat;
    for (int i = 0; i < 500 && stat.find("a) S 1") == std::string::npos; ++i) {
        stat = quillmere::common::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
        ::usleep(2000);
    }
    auto identity = process_start_identity(pid);
    long long const after = uptime_ticks();
    stop(pid);
    ASSERT_NE(stat.find("a) S 1"), std::string::npos);
    ASSERT_TRUE(identity.has_value());
    EXPECT_GE(start_of(*identity), before - 5);
    EXPECT_LE(start_of(*identity), after + 5);
}

TEST(ProcessStartIdentity, SameProcessSameTextOtherProcessOtherText)
{
    TempHome home;
    pid_t a = start_sleeper("sleep", nullptr);
    wait_for_cmdline(a, std::string("sleep\0" "30\0", 9));
    ::usleep(30000); // at least one clock tick apart
    // Both children run the same command line, so the digests agree and only the start ticks can
    // tell them apart.
    pid_t b = start_sleeper("sleep", nullptr);
    wait_for_cmdline(b, std::string("sleep\0" "30\0", 9));
    auto a1 = process_start_identity(a);
    auto a2 = process_start_identity(a);
    auto b1 = process_start_identity(b);
    stop(a);
    stop(b);
    ASSERT_TRUE(a1 && a2 && b1);
    EXPECT_EQ(*a1, *a2);
    EXPECT_NE(*a1, *b1); // same command line, later start
}

TEST(ProcessStartIdentity, NoProcessGivesNone)
{
    TempHome home;
    pid_t pid = start_sleeper("sleep", nullptr);
    stop(pid);
    struct Case {
        // The third pid belonged to the child just reaped; the last lies above the largest pid
        // Linux hands out.
        pid_t pid;
    } cases[] = { { 0 }, { -1 }, { pid }, { 0x3fffffff } };
    for (auto const& c : cases)
        EXPECT_FALSE(process_start_identity(c.pid).has_value()) << c.pid;
    EXPECT_FALSE(process_exists(pid));
}

TEST(ProcessTable, ZombieExistsUntilReapedAndListingHasUs)
{
    TempHome home;
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    bool zombie = false;
    // The child exits at once but is not waited for, so it stays a zombie however long the polling
    // takes to see it.
    for (int i = 0; i < 500 && !zombie; ++i) {
        zombie = process_is_zombie(pid);
        if (!zombie)
            ::usleep(2000);
    }
    EXPECT_TRUE(zombie);
    EXPECT_TRUE(process_exists(pid));
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_FALSE(process_is_zombie(::getpid()));

    auto ids = list_process_ids();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // The binary searches depend on the ascending order checked just above.
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ::getpid()));
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), 1));
}
