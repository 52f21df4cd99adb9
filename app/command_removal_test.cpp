#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "removal/testing/installed_worker.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

using common::Json;
namespace fs = std::filesystem;

// The stand-in named by the environment override, scripted through the
// control folder in the private home.
struct RemovalPreview {
    // Members are built from top to bottom, so the private home exists before the overrides and
    // the harness. Destruction runs in reverse, so the harness ends while the home and the
    // overrides still stand.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv daemon { "QUILLMERE_DESKTOP_AGENTD_BIN",
                                           (quillmere::testing::bin_dir() / "quillmere-agentd").native() };
    quillmere::testing::ScopedEnv control { "QUILLMERE_STANDIN_DIR", std::nullopt };
    quillmere::testing::ScopedEnv root { "QUILLMERE_ORVIK_ROOT_DIR", std::nullopt };
    testing::HandlerHarness shell;

    void script(Json const& rules)
    {
        // The folder is created first because the write needs it, and an existing folder is no
        // error. Calling value() makes a failed write end the test instead of letting it run
        // against an unscripted daemon.
        auto path = home.path() / ".quillmere" / "standin" / "script.json";
        fs::create_directories(path.parent_path());
        common::write_file_atomically(path, common::dump_json(Json { { "rules", rules } })).value();
    }

    // The mode is passed on untouched, so a test can send a wrong spelling. Confirmation and
    // digest stay empty, since a dry run has to work without them.
    platform::InvokeResult preview(std::string const& mode)
    {
        return shell.call("desktop_uninstall",
                          Json { { "mode", mode }, { "dryRun", true }, { "confirmation", "" }, { "planDigest", "" } });
    }
};

TEST(RemovalCommands, DryRunAnswersThePlanWithTheTextsAndTheVerdict)
{
    RemovalPreview p;
    auto plan = p.preview("remove");
    ASSERT_TRUE(plan.has_value()) << plan.error();
    // Just the length is pinned here; the value is what a confirmed request has to hand back, as
    // the last test does.
    EXPECT_EQ((*plan)["plan_digest"].get<std::string>().size(), 64u);
    std::vector<std::string> copy_keys;
    for (auto const& [key, value] : (*plan)["copy"].items())
        copy_keys.push_back(key);
    // ElementsAre compares in order, so this also pins the order of the keys. Sorted keys would
    // begin with erase_body, so the answer must keep the order in which the members were added.
    EXPECT_THAT(copy_keys, ::testing::ElementsAre("remove_button", "remove_heading", "remove_body", "erase_button",
                                                  "erase_heading", "erase_body"));
    // Found through the environment override: never trusted to remove.
    EXPECT_EQ((*plan)["removal_readiness"],
              (Json { { "ready", false },
                      { "message", "Repair or update Quillmere before removing it. Its installed removal worker "
                                   "couldn't be verified." } }));

    // The mode is case-sensitive: "remove" gave a plan above, "Remove" is refused.
    auto capital = p.preview("Remove");
    ASSERT_FALSE(capital.has_value());
    // get_ptr gives null when the JSON holds another type, so this comparison needs the error to
    // be a plain string.
    EXPECT_EQ(*capital.error().get_ptr<std::string const*>(), "Choose Remove or Erase everything.");
}

TEST(RemovalCommands, TheDaemonsOwnAnswerDecides)
{
    RemovalPreview p;
    // Four rules match the same command, and times 1 retires each after one use. The four previews
    // below therefore meet them from top to bottom: a plan with exit code 1, text that isn't JSON,
    // an array, and null.
    p.script(Json::array({ { { "cli", Json::array({ "uninstall" }) },
                             { "stdout", R"({"plan_digest":"d","copy":{"own":true},"removal_readiness":1})" },
                             { "exit_code", 1 },
                             { "times", 1 } },
                           { { "cli", Json::array({ "uninstall" }) },
                             { "stdout", "not json" },
                             { "stderr", "boom" },
                             { "times", 1 } },
                           { { "cli", Json::array({ "uninstall" }) }, { "stdout", "[1,2]" }, { "times", 1 } },
                           { { "cli", Json::array({ "uninstall" }) }, { "stdout", "null" }, { "times", 1 } } }));
    auto failed_but_planned = p.preview("erase");
    ASSERT_TRUE(failed_but_planned.has_value()) << failed_but_planned.error();
    // The daemon exited with 1, yet its plan is answered: what it printed counts, not the exit
    // code. Its copy passes through unchanged, while the scripted removal_readiness of 1 is
    // replaced by an object.
    EXPECT_EQ((*failed_but_planned)["copy"], (Json { { "own", true } }));
    EXPECT_TRUE((*failed_but_planned)["removal_readiness"].is_object());
    // The two passes use up "not json" and "[1,2]". Text that doesn't parse and JSON of the wrong
    // shape end in the same message, and "boom" from stderr isn't shown.
    for (int i = 0; i < 2; ++i) {
        auto refused = p.preview("erase");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(*refused.error().get_ptr<std::string const*>(),
                  "Quillmere couldn't prepare the removal plan. Please try again.");
    }
    auto null_plan = p.preview("erase");
    ASSERT_TRUE(null_plan.has_value());
    // A null plan is not refused as the array was; the answer still has two members although the
    // daemon supplied none.
    EXPECT_EQ(null_plan->size(), 2u);
}

TEST(RemovalCommands, ConfirmedRequestsPassTheConfirmationRuleFirst)
{
    RemovalPreview p;
    // This entry has to exist before the first request, because the last check reads its absence
    // as proof that start-at-login was turned off.
    auto autostart = p.home.path() / ".config" / "autostart" / "app.quillmere.desktop.desktop";
    fs::create_directories(autostart.parent_path());
    common::write_file_atomically(autostart, "[Desktop Entry]\n").value();
    // The answer text tells which check stopped the request. After trimming, erase accepts
    // "Erase", but remove refuses "Remove" and accepts "REMOVE". The last row has a bad mode with
    // a good word for remove and gets the mode text, so the mode is checked first.
    struct Case {
        char const* mode;
        char const* confirmation;
        char const* answer;
    } cases[] = {
        { "remove", "remove", "Confirm Remove to continue. Your local data will be kept." },
        { "remove", "Remove", "Confirm Remove to continue. Your local data will be kept." },
        { "erase", "erase now", "Type ERASE to confirm permanent removal of every local Quillmere profile and message." },
        // Past the rule: the plan step refuses what the rule let through.
        { "erase", "  Erase \n", "Preview the current removal plan before continuing." },
        { "remove", " REMOVE\n", "Preview the current removal plan before continuing." },
        // Unicode spaces too: an ideographic space before, a no-break space after.
        { "erase", "\u3000Erase\u00a0", "Preview the current removal plan before continuing." },
        { "Erase", "REMOVE", "Choose Remove or Erase everything." },
    };
    // The digest is left empty in all rows, so a request that passes the confirmation rule still
    // stops at the plan step.
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.confirmation);
        auto answer = p.shell.call("desktop_uninstall", Json { { "mode", c.mode },
                                                                { "dryRun", false },
                                                                { "confirmation", c.confirmation },
                                                                { "planDigest", "" } });
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(*answer.error().get_ptr<std::string const*>(), c.answer);
    }
    // A request past the rule turned start-at-login off first.
    EXPECT_FALSE(fs::exists(autostart));
}

TEST(RemovalCommands, FollowingCommandsCheckWhatTheyAreGiven)
{
    RemovalPreview p;
    // One character fewer than the 32 given for the owner token below. Report and cancel both
    // receive it, and each refuses with its own text.
    auto short_generation = std::string(31, 'a');
    auto report = p.shell.call("desktop_uninstall_report",
                               Json { { "reportPath", "/nowhere/result.json" }, { "expectedGeneration", short_generation } });
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(*report.error().get_ptr<std::string const*>(), "Quillmere couldn't verify the removal report. Please try again.");
    auto cancel = p.shell.call("desktop_uninstall_cancel", Json { { "reportPath", "/nowhere/result.json" },
                                                                  { "expectedGeneration", short_generation },
                                                                  { "expectedOwnerToken", std::string(32, 'a') },
                                                                  { "expectedPlanDigest", std::string(64, 'a') } });
    ASSERT_FALSE(cancel.has_value());
    EXPECT_EQ(*cancel.error().get_ptr<std::string const*>(),
              "Quillmere couldn't verify which removal to cancel. Please try again.");
    auto pending = p.shell.call("desktop_uninstall_pending_report", Json::object());
    ASSERT_TRUE(pending.has_value()) << pending.error();
    // Having no removal to report is a normal answer with a status, not an error.
    EXPECT_EQ(*pending, (Json { { "status", "none" } }));
}

TEST(RemovalCommands, AcknowledgingACleanRemovalClosesTheApplication)
{
    // Declared before the harness, so the worker is in place when the harness is built and
    // outlives it.
    removal::testing::InstalledWorker installed;
    testing::HandlerHarness shell;
    // Atomic because the exit callback may run on another thread than the test. The -1 values mean
    // "not called yet" and can't be confused with exit code 0.
    std::atomic<int> exits { 0 };
    std::atomic<int> code { -1 };
    std::atomic<int> answers_at_exit { -1 };
    // exits is raised last, so once the test sees it change, the code and the answer count are
    // already stored.
    shell.exit_application = [&](int value) {
        answers_at_exit = shell.answers->load();
        code = value;
        ++exits;
    };
    // Keep this order: the callback is set, then the harness is rebuilt, then the first command is
    // called.
    shell.rebuild();
    auto plan = shell.call("desktop_uninstall",
                           Json { { "mode", "remove" }, { "dryRun", true }, { "confirmation", "" }, { "planDigest", "" } });
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ((*plan)["removal_readiness"], (Json { { "ready", true }, { "message", "" } }));
    auto started = shell.call("desktop_uninstall", Json { { "mode", "remove" },
                                                          { "dryRun", false },
                                                          { "confirmation", "REMOVE" },
                                                          { "planDigest", (*plan)["plan_digest"] } });
    ASSERT_TRUE(started.has_value()) << started.error();
    // The report and acknowledge commands take the same two values, which come from the answer to
    // the start.
    Json identity { { "reportPath", (*started)["report_path"] }, { "expectedGeneration", (*started)["generation"] } };
    Json report;
    // A report with a "state" member is still in progress. The loop sleeps for at most 600 times
    // 50 ms, 30 seconds in all, and the status check after it judges whatever was read last.
    for (int i = 0; i < 600; ++i) {
        auto read = shell.call("desktop_uninstall_report", identity);
        ASSERT_TRUE(read.has_value()) << read.error();
        report = *read;
        if (!report.contains("state"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(report["status"], "clean");
    // Taken after the last poll and before the acknowledgement, so answers to earlier calls can't
    // satisfy the comparison at the end.
    int answered_before = shell.answers->load();
    auto acknowledged = shell.call("desktop_uninstall_acknowledge", identity);
    ASSERT_TRUE(acknowledged.has_value()) << acknowledged.error();
    EXPECT_EQ((*acknowledged)["status"], "acknowledged");
    while (exits.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(code.load(), 0);
    // If 5 answers were out before the acknowledgement, the exit callback must have seen at least
    // 6.
    EXPECT_GT(answers_at_exit.load(), answered_before) << "the page hears the acknowledgement before the application ends";
}

}
}
