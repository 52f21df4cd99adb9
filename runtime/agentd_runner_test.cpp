/*
 * Drives the runner against a scripted daemon and checks what the owner would read. write_script
 * gives the rules, matched on the leading command words; the runner then starts that executable as
 * a real process, and read_log shows which arguments, input, environment and pid it had. Other
 * tests use a shell script, /bin/true or a path with no file to reach failures at the start and at
 * the input write.
 */
#include "runtime/agentd_runner.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::runtime {
namespace {

using standin::testing::read_log;
using standin::testing::read_log_once_there;
using standin::testing::standin_binary;
using standin::testing::write_script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Must match the runner's text word for word; two tests compare against it.
constexpr char const* kOlderVersion = "The background service on this computer is an older version that does not support this yet. "
                                      "Open Systems, then Install and updates, to bring it up to date and try again.";

class RunnerTest : public ::testing::Test {
protected:
    // The label is fixed, so 'rename your ORvik' appears in the expected messages that name the
    // action. The executable and root are given directly, which leaves the locator's search out of
    // these runs.
    std::expected<Json, std::string> run(std::vector<std::string> args, bool pass_through = false,
                                         std::optional<std::string> input = std::nullopt, AgentdRunLimits limits = {})
    {
        return run_agentd_json_answer_at(standin_binary(), daemon_link::orvik_root_dir(), args, input, "rename your ORvik",
                                         pass_through, limits);
    }
    quillmere::testing::TempHome m_home;
};

// The words need only be the start of a command line: the rule 'backup' also answers 'backup
// export --json'.
Json cli_rule(std::vector<std::string> words, int exit_code, std::string out, std::string err = "")
{
    return Json { { "cli", words }, { "exit_code", exit_code }, { "stdout", out }, { "stderr", err } };
}

// A daemon that prints, then dies by a signal.
Json died_rule(std::vector<std::string> words, std::string out, std::string err)
{
    return Json { { "cli", words }, { "stdout", out }, { "stderr", err }, { "crash", true } };
}

TEST_F(RunnerTest, ExitStatusAndOutputRules)
{
    // 'stderr-only' and 'silent' print white space on standard output, so they show that blank
    // output counts as none. 'died-mid-answer' prints a complete error answer that must still not
    // be passed through.
    write_script({ { "rules",
                     {
                         cli_rule({ "ok" }, 0, "  {\"renamed\":true}\n"),
                         cli_rule({ "empty" }, 0, ""),
                         cli_rule({ "message" }, 1, R"({"message":"Name already used.","error":"dup"})"),
                         cli_rule({ "error-only" }, 1, R"({"error":"dup"})"),
                         cli_rule({ "outcome" }, 1, R"({"outcome":"error","message":"Setup failed."})"),
                         cli_rule({ "usage" }, 1, "Usage: quillmere-agentd rename <ID>"),
                         cli_rule({ "stderr-only" }, 1, "   ", "  disk is full  \n"),
                         cli_rule({ "silent" }, 3, " ", "\n"),
                         cli_rule({ "odd-bytes" }, 1, "", "bad \xff byte"),
                         cli_rule({ "plain" }, 1, "Could Not Rename."),
                         died_rule({ "died" }, "", "terminate called after throwing an instance of 'std::runtime_error'"),
                         died_rule({ "died-mid-answer" }, R"({"outcome":"error","message":"half"})", "aborted"),
                     } } });
    struct Case {
        char const* word;
        bool pass_through;
        std::string outcome; // "=<json>" for an answer, else the failure text
    } cases[] = {
        { "ok", false, R"(={"renamed":true})" },
        { "message", false, "Name already used." },
        { "error-only", false, "dup" },
        { "outcome", false, "Setup failed." },
        { "outcome", true, R"(={"outcome":"error","message":"Setup failed."})" },
        { "usage", false, kOlderVersion },
        { "stderr-only", false, "disk is full" },
        { "silent", false, "The local service refused that action." },
        { "odd-bytes", false, "bad \xef\xbf\xbd byte" },
        { "plain", false, "Could Not Rename." },
        // A run that dies said nothing for the owner, whatever it printed.
        { "died", false, "The local service stopped while handling this request." },
        { "died-mid-answer", true, "The local service stopped while handling this request." },
    };
    for (auto const& c : cases) {
        auto answer = run({ c.word, "--json" }, c.pass_through);
        // A leading '=' marks an expected answer; the rest is parsed, so key order and spacing do
        // not matter.
        if (c.outcome.front() == '=') {
            ASSERT_TRUE(answer) << c.word << ": " << answer.error();
            EXPECT_EQ(*answer, Json::parse(c.outcome.substr(1))) << c.word;
        } else {
            ASSERT_FALSE(answer) << c.word;
            EXPECT_EQ(answer.error(), c.outcome) << c.word;
        }
    }
    // Exit code 0 with no output is still a failure. The parser's own reason follows this prefix
    // and is left open.
    EXPECT_THAT(run({ "empty" }).error(), StartsWith("parse quillmere-agentd rename your ORvik response: "));
}

TEST_F(RunnerTest, UnknownSubcommandGivesTheOlderVersionSentence)
{
    ::testing::internal::CaptureStderr();
    // No rules are written in this test; the daemon's own argument error is what the runner has to
    // recognise.
    auto answer = run({ "brand-new-thing", "--json" });
    auto stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.error(), kOlderVersion);
    EXPECT_THAT(stderr_text, StartsWith("[agentd] command-line parser rejected the request: error: unrecognized subcommand 'brand-new-thing'"));
}

TEST_F(RunnerTest, ArgumentsInputAndRootReachTheDaemon)
{
    write_script({ { "rules", { cli_rule({ "backup" }, 0, "{}") } } });
    // The input ends in a newline, which has to arrive unchanged.
    ASSERT_TRUE(run({ "backup", "export", "--json" }, false, std::string("secret-password\n")));
    auto runs = read_log("cli");
    ASSERT_FALSE(runs.empty());
    auto const& last = runs.back();
    EXPECT_EQ(last["args"], Json({ "backup", "export", "--json" }));
    EXPECT_EQ(last["stdin"], "secret-password\n");
    EXPECT_EQ(last["orvik_root_env"], daemon_link::orvik_root_dir().string());
}

TEST_F(RunnerTest, RunsAreBoundedInTimeAndSize)
{
    // The first rule stalls; the second prints 4096 bytes, four times the limit given below.
    write_script({ { "rules",
                     { Json { { "cli", { "hang" } }, { "stall", true } },
                       Json { { "cli", { "flood" } }, { "stdout", std::string(4096, 'x') } } } } });
    auto started = std::chrono::steady_clock::now();
    auto hung = run({ "hang" }, false, std::nullopt, AgentdRunLimits { std::chrono::milliseconds(300) });
    // Five seconds is a loose ceiling for a limit of 300 ms: it leaves room for a slow machine and
    // still catches a run that waits for the default 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(hung.error(), "quillmere-agentd rename your ORvik did not finish within 300 ms and was stopped.");
    // The stalled child was killed and reaped, not left behind.
    auto runs = read_log("cli");
    ASSERT_FALSE(runs.empty());
    auto pid = static_cast<pid_t>(runs.back()["pid"].get<std::int64_t>());
    // Signal 0 sends nothing and only asks whether the pid exists. A killed child that nobody
    // waited for would still exist as a zombie, so a failing call shows that it was reaped as
    // well.
    EXPECT_NE(::kill(pid, 0), 0);

    // Ten seconds are ample for printing, so the size has to end this run; 1024 is no whole number
    // of MiB, so the message counts bytes.
    auto flood = run({ "flood" }, false, std::nullopt, AgentdRunLimits { std::chrono::seconds(10), 1024 });
    EXPECT_EQ(flood.error(), "quillmere-agentd rename your ORvik answered with more than 1024 bytes; the answer was refused.");
}

// A run ends with the application that waits for it: an application killed
// while a backup preview stalls leaves no preview running behind.
TEST_F(RunnerTest, AStalledRunEndsWithTheApplication)
{
    write_script({ { "rules", { Json { { "cli", { "backup", "preview" } }, { "stall", true } } } } });
    // The fork plays the application, which the test can then kill. Should its run return, it
    // leaves through _exit, which skips destructors and the rest of the test program, so the home
    // it shares with the parent stays.
    pid_t application = ::fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        (void)run({ "backup", "preview", "--file", "/b/x", "--password-stdin", "--json" }, false, std::string("pw"));
        ::_exit(0);
    }
    auto runs = read_log_once_there("cli");
    // Held before the application goes, while the stalled preview surely
    // still has its pid: it tells when that very process ends.
    pid_t preview = runs.empty() ? -1 : static_cast<pid_t>(runs.back()["pid"].get<std::int64_t>());
    // The preview is a grandchild, so waitpid cannot be used on it. A pidfd names the process
    // itself rather than its number, and becomes readable when that process ends.
    int watch = preview > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, preview, 0)) : -1;
    ::kill(application, SIGKILL);
    int status = 0;
    // Reaps the application; a wait broken by a signal is simply repeated.
    while (::waitpid(application, &status, 0) < 0 && errno == EINTR) {
    }
    // The assertions wait until the application is killed and reaped, so a failing one does not
    // leave it behind.
    ASSERT_FALSE(runs.empty()) << "the preview never started";
    ASSERT_GE(watch, 0) << std::strerror(errno);
    pollfd ended { watch, POLLIN, 0 };
    // The guard only keeps a preview that never ends from holding the test
    // program; the kernel ends it as soon as the application is gone.
    int ready = ::poll(&ended, 1, 60'000);
    if (ready != 1)
        ::kill(preview, SIGKILL);
    ::close(watch);
    EXPECT_EQ(ready, 1) << "the preview outlived the application";
}

TEST_F(RunnerTest, MissingExecutable)
{
    ::testing::internal::CaptureStderr();
    auto answer = run_agentd_json_answer_at(m_home.path() / "no-such-agentd", daemon_link::orvik_root_dir(), { "x" }, std::nullopt,
                                            "rename your ORvik", false);
    auto stderr_text = ::testing::internal::GetCapturedStderr();
    // The missing file sets not_found, which gets the setup sentence; the refused file in the next
    // test gets the one asking to try again.
    EXPECT_EQ(answer.error(), "Quillmere can't reach its background service yet. Finish the service setup step, then try again.");
    EXPECT_THAT(stderr_text, HasSubstr("[desktop] service-spawn: spawn quillmere-agentd (rename your ORvik): "));
}

TEST_F(RunnerTest, ExecutableWritableByOthersIsNotRun)
{
    auto script = m_home.path() / "shared-agentd";
    auto marker = m_home.path() / "ran";
    // If it ran, the script would leave the marker and print a valid answer, so a missing marker
    // at the end shows that it was not started.
    ASSERT_TRUE(common::write_file_atomically(script, "#!/bin/sh\ntouch '" + marker.string() + "'\necho '{}'\n"));
    ::chmod(script.c_str(), 0777);
    ::testing::internal::CaptureStderr();
    auto answer = run_agentd_json_answer_at(script, daemon_link::orvik_root_dir(), { "x" }, std::nullopt, "rename your ORvik", false);
    auto trace = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.error(), "Quillmere couldn't reach its background service. Please try again in a moment.");
    EXPECT_THAT(trace, HasSubstr("spawn quillmere-agentd (rename your ORvik): refused to run: writable by other users"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Four MiB is far more than a pipe holds by default, so the write is still going on when /bin/true
// ends, and it fails with EPIPE.
TEST_F(RunnerTest, InputTheProgramNeverReadsIsReported)
{
    // A program that ends at once without reading its input: the write
    // fails and the owner text names the action.
    auto answer = run_agentd_json_answer_at("/bin/true", daemon_link::orvik_root_dir(), {}, std::string(4u << 20, 'p'),
                                            "rename your ORvik", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("write rename your ORvik input: ") + std::strerror(EPIPE));
}

}
}
