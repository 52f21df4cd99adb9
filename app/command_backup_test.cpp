#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillmere::app {
namespace {

using testing::kRemovalRunning;

namespace fs = std::filesystem;
using common::Json;

// Long enough for the minimum of 12 characters that the policy reports, and distinctive enough to
// search for in logs and answers. It holds only letters, digits and spaces, so JSON writes it
// unescaped and a plain find() would see it.
constexpr char kGoodPassword[] = "correct horse battery 42";
// The five backup commands through the handler, against a stand-in daemon
// serving orvik "o1" and the stand-in as the daemon executable.
class BackupCommandsTest : public testing::StandinOrvikTest {
protected:
    // The backup runs of the daemon executable, as the stand-in logged them.
    static std::vector<Json> backup_runs()
    {
        std::vector<Json> out;
        // Other runs of the executable share this log, so only those whose first argument is
        // "backup" are kept, in log order. The type and size are tested before index 0 is read.
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "backup")
                out.push_back(line);
        return out;
    }

    // Reads the file afresh on each call, so the text includes what the latest command wrote.
    std::string diagnostics_log() const
    {
        std::ifstream in(diagnostics_dir / "diagnostics.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A real export of "o1" into `folder`; the backup file's path.
    std::string export_into(fs::path const& folder, bool journal)
    {
        // The folder is made here and then sent with a space on each side, so each export made
        // this way also goes through the trimming of destDir.
        fs::create_directories(folder);
        auto made = call("desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword },
                                                         { "destDir", " " + folder.string() + " " },
                                                         { "includeJournal", journal } });
        // EXPECT and not ASSERT, since the fatal form needs a function that returns void. A failed
        // export is recorded and yields an empty path, which callers can test for.
        EXPECT_TRUE(made) << made.error().dump();
        return made ? (*made)["result"].value("path", "") : "";
    }
};

TEST_F(BackupCommandsTest, ExportAnswersTheDaemonsConfirmationWithThePasswordAgain)
{
    serve();
    script(Json::array({ Json { { "tool", "backup_export" }, { "two_turn", Json::object() } } }));
    auto made = call("desktop_backup_export", Json { { "orvikId", "o1" }, { "password", " pw" } });
    ASSERT_TRUE(made) << made.error().dump();

    auto first = sent("backup_export");
    ASSERT_EQ(first.size(), 1u);
    // The leading space of the password is kept, as it may be part of it. The page sent neither a
    // folder nor a journal choice: the first is left out and the second goes as false.
    EXPECT_EQ(first[0].dump(), R"({"password":" pw","include_journal":false})");
    // Taken from the answer's own first turn, so the next check proves that the second turn names
    // the same confirmation.
    auto pending = (*made)["first_turn"]["pending_confirmation_id"].get<std::string>();
    auto confirms = sent("confirm");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].dump(), Json({ { "pending_confirmation_id", pending },
                                         { "user_response_text", "yes, export backup" },
                                         { "password", " pw" } }).dump());
    EXPECT_EQ((*made)["orvik_id"], "o1");
    EXPECT_EQ((*made)["result"]["state"], "completed");
}

TEST_F(BackupCommandsTest, ExportAndRestoreRoundTripThroughTheDaemon)
{
    serve();
    // The space inside the folder name has to survive; only the ends of the path are trimmed.
    auto folder = daemon_link::orvik_root_dir() / "my backups";
    auto path = export_into(folder, true);
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    auto sent_first = sent("backup_export").back();
    // The daemon gets the folder without the spaces that export_into() put around it.
    EXPECT_EQ(sent_first["dest_dir"], folder.string());
    EXPECT_EQ(sent_first["include_journal"], true);

    auto restored = call("desktop_backup_restore", Json { { "orvikId", "o1" }, { "password", kGoodPassword }, { "filePath", " " + path + " " } });
    ASSERT_TRUE(restored) << restored.error().dump();
    EXPECT_EQ((*restored)["result"]["status"], "restored");
    EXPECT_EQ((*restored)["result"]["journal"]["restored"], 3);
    // The file path is trimmed in the same way as the folder, while the password goes on as given.
    EXPECT_EQ(sent("backup_restore").back().dump(), Json({ { "file_path", path }, { "password", kGoodPassword } }).dump());
    EXPECT_EQ(sent("confirm").back()["user_response_text"], "yes, restore backup");
    // The second turn refers to the restore by its pending id, so the path is not repeated.
    EXPECT_FALSE(sent("confirm").back().contains("file_path"));

    // Over this route the failure keeps its code and the field it belongs to. The preview's answer
    // to a wrong password has the sentence alone.
    auto mismatch = call("desktop_backup_restore", Json { { "orvikId", "o1" }, { "password", "another password 1" }, { "filePath", path } });
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().dump(),
              R"({"message":"That password does not open this backup.","error_code":"backup_password_mismatch","field":"password"})");
}

TEST_F(BackupCommandsTest, FailuresAreBackupErrorsWithTheDaemonsCodesAndNumbers)
{
    serve();
    // A second, archived record beside "o1", for the case that names "old".
    register_json(Json { { "orvik_id", "old" }, { "display_name", "Old" }, { "archived", true },
                         { "data_dir", data_dir("old").string() } });
    struct Case {
        char const* name;
        char const* command;
        Json args;
        Json fault; // backup-fault.json of o1, or null
        char const* expected;
    };
    // The cases also fix the order of the checks: with everything blank the ORvik is asked for
    // first, then the file, then the password. The id is looked up as given, so "o1 " matches no
    // record even though the sentence shows it trimmed. Of the daemon's numbers 120 is passed on,
    // while -1 is left out and the rest of that failure stays.
    Case cases[] = {
        { "empty password", "desktop_backup_export", Json { { "orvikId", "o1" }, { "password", "" } }, nullptr,
          R"({"message":"Enter the backup password.","error_code":"backup_password_empty","field":"password"})" },
        { "short password", "desktop_backup_export", Json { { "orvikId", "o1" }, { "password", "eleven char" } }, nullptr,
          R"({"message":"The backup password is too short.","error_code":"backup_password_too_short","field":"password","minimum_characters":12})" },
        { "negative number", "desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } },
          Json { { "error_code", "backup_password_too_short" }, { "minimum_characters", -1 }, { "message", "Too short." } },
          R"({"message":"Too short.","error_code":"backup_password_too_short"})" },
        { "space short", "desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } },
          Json { { "error_code", "backup_not_enough_space" }, { "megabytes_short", 120 }, { "message", "Full." } },
          R"({"message":"Full.","error_code":"backup_not_enough_space","megabytes_short":120})" },
        { "blank orvik", "desktop_backup_export", Json { { "orvikId", " " }, { "password", "" } }, nullptr,
          R"({"message":"Choose an ORvik before creating a backup."})" },
        { "untrimmed id", "desktop_backup_export", Json { { "orvikId", "o1 " }, { "password", kGoodPassword } }, nullptr,
          R"({"message":"ORvik o1 is not available on this device."})" },
        { "archived", "desktop_backup_export", Json { { "orvikId", "old" }, { "password", kGoodPassword } }, nullptr,
          R"({"message":"ORvik old is archived."})" },
        { "restore: file before password", "desktop_backup_restore",
          Json { { "orvikId", "o1" }, { "password", "" }, { "filePath", "  " } }, nullptr,
          R"({"message":"Choose a backup file.","error_code":"backup_file_not_readable","field":"backup_file"})" },
        { "restore: blank orvik", "desktop_backup_restore", Json { { "orvikId", "" }, { "password", "" }, { "filePath", "" } },
          nullptr, R"({"message":"Choose the destination ORvik before restoring."})" },
        { "restore: unreadable file", "desktop_backup_restore",
          Json { { "orvikId", "o1" }, { "password", kGoodPassword }, { "filePath", "/nowhere/x.quillmere-backup" } }, nullptr,
          R"({"message":"That backup file could not be read.","error_code":"backup_file_not_readable","field":"backup_file"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a fault; otherwise the one written for "negative number" would
        // still be there for a later case. Removing a file that does not exist is not an error.
        fs::remove(data_dir("o1") / "backup-fault.json");
        if (!c.fault.is_null()) {
            ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "backup-fault.json", c.fault.dump()));
        }
        auto failed = call(c.command, c.args);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().dump(), c.expected);
    }
    // Only the cases that got past the desktop's own checks reached the daemon.
    EXPECT_EQ(sent("backup_export").size(), 3u);

    // The error's data is a text where an object is expected, so there is no code or field to take
    // from it and the message stands alone.
    script(Json::array({ Json { { "tool", "backup_export" },
                                { "rpc_error", Json { { "code", -1 }, { "message", "No." }, { "data", "not an object" } } } } }));
    auto plain = call("desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } });
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().dump(), R"({"message":"No."})");
}

TEST_F(BackupCommandsTest, ThePageNeverGetsTheTopLevelPasswordBack)
{
    serve();
    // One password at the top level and one nested, to show how far the removal goes: the outer
    // key disappears and the inner one stays.
    script(Json::array({ Json { { "tool", "backup_export" },
                                { "payload", Json { { "status", "done" }, { "password", "secret" },
                                                    { "inner", Json { { "password", "kept" } } } } } } }));
    auto made = call("desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } });
    ASSERT_TRUE(made) << made.error().dump();
    EXPECT_TRUE(sent("confirm").empty()) << "no pending id, no second turn";
    EXPECT_EQ((*made)["first_turn"].dump(), R"({"status":"done","inner":{"password":"kept"}})");
    // With no second turn the first answer is also the result, and it has lost the password there
    // too.
    EXPECT_EQ((*made)["result"].dump(), (*made)["first_turn"].dump());

    // A pending id that is a number does not count as one. The export still succeeds, and no
    // confirmation is sent.
    script(Json::array({ Json { { "tool", "backup_export" }, { "payload", Json { { "pending_confirmation_id", 7 } } } } }));
    auto numeric = call("desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } });
    ASSERT_TRUE(numeric);
    EXPECT_TRUE(sent("confirm").empty());
}

TEST_F(BackupCommandsTest, RestoreAsNewRunsTheDaemonWithThePasswordOnStandardInputOnly)
{
    // There is no serve() in this test: restore-as-new is a run of the executable and needs no
    // daemon to be up. The path and the display name are padded to show that both are trimmed.
    auto failed = call("desktop_backup_restore_new", Json { { "filePath", " /b/x.quillmere-backup " }, { "password", " pw" },
                                                            { "orvikId", "o1" }, { "displayName", " New " } });
    ASSERT_FALSE(failed);
    auto runs = backup_runs();
    ASSERT_EQ(runs.size(), 1u);
    // The whole argument list is compared, so a password added anywhere in it would fail the test.
    // The flag only announces that it comes on standard input.
    EXPECT_EQ(runs[0]["args"], Json({ "backup", "restore-new", "--file", "/b/x.quillmere-backup", "--password-stdin",
                                      "--orvik", "o1", "--display-name", "New", "--json" }));
    // Untrimmed, unlike the path and the name: the leading space arrives.
    EXPECT_EQ(runs[0]["stdin"], " pw");
    EXPECT_EQ(failed.error().dump(), R"({"message":"That backup file could not be read."})");

    struct Case {
        Json args;
        Json expected;
    };
    // A null id and a blank name drop their flags altogether, just as a missing id does in the
    // second case.
    Case cases[] = {
        { Json { { "orvikId", nullptr }, { "displayName", "  " } },
          Json({ "backup", "restore-new", "--file", "/f", "--password-stdin", "--json" }) },
        { Json { { "displayName", "Ada" } },
          Json({ "backup", "restore-new", "--file", "/f", "--password-stdin", "--display-name", "Ada", "--json" }) },
    };
    for (auto const& c : cases) {
        auto args = c.args;
        args["filePath"] = "/f";
        args["password"] = kGoodPassword;
        (void)call("desktop_backup_restore_new", args);
        // Only the arguments of the latest run matter here, so the answer to the call is ignored.
        EXPECT_EQ(backup_runs().back()["args"], c.expected);
    }

    // A distinctive password never shows in an argument, a failure or the log.
    std::vector<Json> failures;
    // Calls that are all expected to fail, so that there is failure text to search: two name a
    // file that is not there, and the export has no daemon started for it.
    for (auto const& [name, args] : std::vector<std::pair<std::string, Json>> {
             { "desktop_backup_preview", Json { { "filePath", "/nowhere" }, { "password", kGoodPassword } } },
             { "desktop_backup_restore_new", Json { { "filePath", "/nowhere" }, { "password", kGoodPassword } } },
             { "desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } } },
         }) {
        auto answer = call(name, args);
        ASSERT_FALSE(answer) << name;
        failures.push_back(answer.error());
    }
    for (auto const& failure : failures)
        EXPECT_EQ(failure.dump().find(kGoodPassword), std::string::npos) << failure.dump();
    // Covers the runs from the whole test, including those whose answers were ignored.
    for (auto const& run : backup_runs())
        EXPECT_EQ(run["args"].dump().find(kGoodPassword), std::string::npos);
    EXPECT_EQ(diagnostics_log().find(kGoodPassword), std::string::npos);
}

TEST_F(BackupCommandsTest, PreviewAndRestoreAsNewOfARealBackup)
{
    serve();
    // A real file, made without the journal, since preview and restore-as-new both have to open
    // it.
    auto path = export_into(daemon_link::orvik_root_dir() / "out", false);
    auto preview = call("desktop_backup_preview", Json { { "filePath", path }, { "password", kGoodPassword } });
    ASSERT_TRUE(preview) << preview.error().dump();
    EXPECT_EQ((*preview)["archive"]["source_display_name"], "Orvik o1");
    EXPECT_EQ((*preview)["suggested_orvik_id"], "o1-restored");
    // The ORvik that made the backup is still on this device, so its identity is reported as a
    // conflict. That is a finding and not a failure: the preview succeeds, and so does the restore
    // further down.
    EXPECT_EQ((*preview)["conflicts"].dump(),
              R"([{"kind":"identity_already_here","orvik_id":"o1","active":true,"display_name":"Orvik o1"}])");

    auto wrong = call("desktop_backup_preview", Json { { "filePath", path }, { "password", "not the password" } });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().dump(), R"({"message":"That password does not open this backup."})");

    // No orvikId is given, so the new id is chosen on the daemon's side and has to be read from
    // the receipt.
    auto restored = call("desktop_backup_restore_new", Json { { "filePath", path }, { "password", kGoodPassword }, { "displayName", "Copy" } });
    ASSERT_TRUE(restored) << restored.error().dump();
    EXPECT_EQ((*restored)["status"], "restored");
    EXPECT_EQ((*restored)["receipt"]["display_name"], "Copy");
    EXPECT_EQ((*restored)["receipt"]["active"], false);
    auto record = daemon_link::record_for_orvik((*restored)["receipt"]["orvik_id"].get<std::string>());
    ASSERT_TRUE(record) << record.error();
    // The registry agrees with the receipt's "active": false: the copy arrives archived, next to
    // the original.
    EXPECT_TRUE(record->is_archived());
}

TEST_F(BackupCommandsTest, PolicyIsPassedOnOnlyWithAUsablePasswordRule)
{
    auto policy = call("desktop_backup_policy", Json::object());
    ASSERT_TRUE(policy) << policy.error().dump();
    EXPECT_EQ((*policy)["password"]["minimum_characters"], 12);

    struct Case {
        char const* stdout_text;
        bool usable;
    };
    // The rule needs both numbers directly under "password". A strength score of 0 is accepted but
    // a length of 0 is not, and 8.5 fails because it is no whole number. A rule wrapped in "data"
    // is not searched for. An unknown key such as "extra" does no harm.
    Case cases[] = {
        { R"({"password":{"minimum_characters":8,"minimum_strength_score":0},"extra":1})", true },
        { R"({"password":{"minimum_characters":0,"minimum_strength_score":2}})", false },
        { R"({"password":{"minimum_characters":8.5,"minimum_strength_score":2}})", false },
        { R"({"password":{"minimum_characters":8}})", false },
        { R"({"data":{"password":{"minimum_characters":8,"minimum_strength_score":2}}})", false },
        { R"({"password":"strong"})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stdout_text);
        script(Json::array({ Json { { "cli", { "backup", "policy" } }, { "stdout", c.stdout_text } } }));
        auto answer = call("desktop_backup_policy", Json::object());
        if (c.usable) {
            ASSERT_TRUE(answer) << answer.error().dump();
            // The policy is passed on whole, "extra" included. Parsing and dumping the scripted
            // text again leaves only spacing out of the comparison.
            EXPECT_EQ(answer->dump(), Json::parse(c.stdout_text).dump());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().dump(), R"({"message":"Password requirements could not be checked. Try again."})");
        }
    }
    // When the run itself fails and puts a message on standard error, that sentence is used and
    // not the general one about requirements that could not be checked.
    script(Json::array({ Json { { "cli", { "backup", "policy" } }, { "stderr", R"({"message":"No policy here."})" },
                                { "exit_code", 1 } } }));
    auto refused = call("desktop_backup_policy", Json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().dump(), R"({"message":"No policy here."})");
}

// A daemon run that dies leaves its last words in the diagnostics log, never
// on the page: the owner hears the runner's sentence for a service that
// stopped mid-request, the same for all three. Last words that echo the
// password given on standard input lose it first.
TEST_F(BackupCommandsTest, ARunThatDiesAnswersTheRunnersSentence)
{
    // Ends with a colon and a space because each case adds its own tail, and the same text is used
    // again to build the expected log line.
    std::string const last_words = "terminate called after throwing an instance of 'std::runtime_error' what(): ";
    struct Case {
        char const* command;
        char const* subcommand;
        char const* label;
        Json args;
    } const cases[] = {
        { "desktop_backup_policy", "policy", "read backup policy", Json::object() },
        { "desktop_backup_preview", "preview", "preview backup", Json { { "filePath", "/b/x" }, { "password", kGoodPassword } } },
        { "desktop_backup_restore_new", "restore-new", "restore backup as a new teammate",
          Json { { "filePath", "/b/x" }, { "password", kGoodPassword } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        // The policy takes no password, so its run ends with "no rule" as a tail that has to reach
        // the log unchanged. The other two echo the password they were given.
        bool const given_password = c.args.contains("password");
        script(Json::array({ Json { { "cli", { "backup", c.subcommand } },
                                    { "stderr", last_words + (given_password ? kGoodPassword : "no rule") },
                                    { "crash", true } } }));
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        // The whole error is compared, so none of the run's last words can have slipped in beside
        // the sentence.
        EXPECT_EQ(answer.error(), (Json { { "message", "The local service stopped while handling this request." } }));
        auto log = diagnostics_log();
        // The log still holds the lines of the earlier cases, so the label in the searched text
        // ties the match to this run. Everything before the password has to be kept, with only the
        // password replaced.
        EXPECT_NE(log.find(std::string("service-spawn | quillmere-agentd (") + c.label + ") died by signal 9: "
                           + last_words + (given_password ? "[redacted]" : "no rule")),
                  std::string::npos)
            << log;
    }
    // Searched once more after all three runs, over the whole log.
    EXPECT_EQ(diagnostics_log().find(kGoodPassword), std::string::npos);
}

// An exported backup is the daemon's file, in a folder the owner chose: no
// scope of the local file commands reaches it, even after the export.
TEST_F(BackupCommandsTest, AnExportedBackupIsNoLocalFileToReveal)
{
    auto log = daemon_link::orvik_root_dir() / "revealed.log";
    auto revealer = daemon_link::orvik_root_dir() / "revealer";
    // A small script that appends the path it is given to the log. The log therefore exists only
    // if something was revealed, which the last check uses.
    std::ofstream(revealer) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    // A newly written file is not executable, and the script has to be able to run for a missing
    // log to mean anything.
    fs::permissions(revealer, fs::perms::owner_all);
    shell.files.revealer = revealer.string();
    // Has to follow the change of revealer, so that the handler in use is one built with it.
    shell.rebuild();
    serve();
    auto path = export_into(daemon_link::orvik_root_dir() / "my backups", false);
    // An empty path would leave an empty file name, and the refusals below would then say nothing
    // about the backup.
    ASSERT_FALSE(path.empty());
    auto name = fs::path(path).filename().string();
    // The file name is a real one, so the refusal cannot come from a misspelling. The empty scope
    // and names other than "backup" are tried as well, and each gets the same sentence.
    for (auto const& scope : { "backup", "", "incoming", "released" }) {
        auto answer = call("desktop_reveal_local_file", Json { { "orvikId", "o1" }, { "fileName", name }, { "scope", scope } });
        ASSERT_FALSE(answer) << scope;
        EXPECT_EQ(answer.error(), "That file isn't in this ORvik's records.") << scope;
    }
    EXPECT_FALSE(fs::exists(log)) << "nothing was revealed";
}

TEST_F(BackupCommandsTest, ARunningRemovalStopsEveryBackupChangeButNotThePreview)
{
    serve();
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    Json refusal = Json { { "message", kRemovalRunning } };
    // The arguments are blank on purpose. Without a removal the first two would be told to choose
    // an ORvik, so getting the removal sentence shows that the lease is checked before the
    // arguments are.
    for (auto const& [name, args] : std::vector<std::pair<std::string, Json>> {
             { "desktop_backup_export", Json { { "orvikId", "" }, { "password", "" } } },
             { "desktop_backup_restore", Json { { "orvikId", "" }, { "password", "" }, { "filePath", "" } } },
             { "desktop_backup_restore_new", Json { { "filePath", "" }, { "password", "" } } },
         }) {
        auto answer = call(name, args);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), refusal) << name;
    }
    // The preview is let in and fails for its own reason, the blank path. The code proves which of
    // the two refusals this is.
    auto preview = call("desktop_backup_preview", Json { { "filePath", "" }, { "password", "x" } });
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error()["error_code"], "backup_file_not_readable");
    EXPECT_TRUE(call("desktop_backup_policy", Json::object()));
    // The refused export stopped on the desktop and did not reach the daemon.
    EXPECT_TRUE(sent("backup_export").empty());
}

// The window's thread hands the export off at once: while the daemon takes
// 5 s over the first turn, the main thread keeps answering. Shown by order
// (the export's call returns before its answer, and other commands are
// answered in their own calls meanwhile), not by a bound on the time a busy
// machine may take away from the thread; the longest hold is printed.
TEST_F(BackupCommandsTest, AnExportAgainstASlowDaemonNeverHoldsTheMainThread)
{
    serve();
    script(Json::array({ Json { { "tool", "backup_export" }, { "delay_ms", 5000 } } }));
    using Clock = std::chrono::steady_clock;
    // Shared with the callback, so the promise stays valid for a late answer even if the test has
    // already ended on a failed assertion.
    auto done = std::make_shared<std::promise<platform::InvokeResult>>();
    auto finished = done->get_future();
    auto longest = Clock::duration::zero();
    // Runs one step on this thread and keeps the longest time any step has taken. The waiting
    // between steps is not measured.
    auto held = [&](auto step) {
        auto start = Clock::now();
        step();
        longest = std::max(longest, Clock::now() - start);
    };
    // Uses invoke directly, because call() waits for the answer and would hide whether the handler
    // itself had waited.
    held([&] {
        EXPECT_TRUE(shell.handler->invoke("desktop_backup_export", Json { { "orvikId", "o1" }, { "password", kGoodPassword } },
                                          [done](platform::InvokeResult result) { done->set_value(std::move(result)); }));
    });
    // A wait of zero only looks: the answer must not be there yet, as the daemon holds it back for
    // 5 s.
    EXPECT_NE(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the export answered inside its call: the main thread waited for the daemon";
    int asked = 0;
    int served = 0;
    // Each round waits up to 10 ms for the export and then sends one quick command, so a 5 s
    // export leaves room for at most about 500 of them.
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        held([&] {
            // Read as soon as invoke returns, so a command counts as served only if it succeeded
            // inside its own call.
            bool answered = false;
            shell.handler->invoke("desktop_install_location_status", Json::object(),
                                  [&](platform::InvokeResult result) { answered = result.has_value(); });
            ++asked;
            served += answered;
        });
    }
    auto result = finished.get();
    ASSERT_TRUE(result) << result.error().dump();
    // Without this, an export that finished before the first round would pass the next check with
    // 0 equal to 0.
    EXPECT_GT(asked, 0);
    EXPECT_EQ(served, asked) << "the main thread stopped answering during the export";
    // Counted in microseconds and divided by 1000.0 to keep the fraction: 1234 microseconds print
    // as 1.23 ms, where a cast to milliseconds would give 1.
    auto ms = std::chrono::duration_cast<std::chrono::microseconds>(longest).count() / 1000.0;
    std::printf("longest main-thread hold during a 5 s export: %.2f ms (%d other commands answered meanwhile)\n", ms, served);
    // A hold of half the daemon's delay is a wait for its answer, not the machine's scheduling.
    EXPECT_LT(longest, std::chrono::milliseconds(2500)) << "a call on the main thread waited for the daemon";
}

}
}
