#include "features/transfers/backup.h"
#include "runtime/start_fixture.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::features::transfers {
namespace {

using common::Json;

TEST(BackupArgs, RestoreAsNewPutsTheOptionalWordsJustBeforeJson)
{
    common::Secret password { " pw " };
    struct Case {
        std::optional<std::string> orvik;
        std::optional<std::string> name;
        std::vector<std::string> tail;
    };
    // Blank and empty values count as absent, and given ones are trimmed: " o1 " arrives as `o1`,
    // while "  " adds no `--orvik` at all.
    Case cases[] = {
        { std::nullopt, std::nullopt, { "--json" } },
        { " o1 ", " Ada Lovelace ", { "--orvik", "o1", "--display-name", "Ada Lovelace", "--json" } },
        { "  ", "Ada", { "--display-name", "Ada", "--json" } },
        { "o1", "", { "--orvik", "o1", "--json" } },
    };
    for (auto const& c : cases) {
        auto run = backup_restore_new_args("  /b/x.quillmere-backup ", password, c.orvik, c.name);
        ASSERT_TRUE(run);
        std::vector<std::string> expected = { "backup", "restore-new", "--file", "/b/x.quillmere-backup", "--password-stdin" };
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(run->args, expected);
        ASSERT_TRUE(run->input);
        EXPECT_EQ(run->input->expose(), " pw ") << "the password is never trimmed";
    }
    // Both the file and the password are missing here, which pins down that the file is reported
    // first.
    auto neither = backup_preview_args(" ", common::Secret {});
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().error_code, "backup_file_not_readable");
    auto no_password = backup_preview_args("/f", common::Secret {});
    ASSERT_FALSE(no_password);
    EXPECT_EQ(no_password.error().to_json().dump(),
              R"({"message":"Enter the backup password.","error_code":"backup_password_empty","field":"password"})");
}

TEST(BackupAnswers, OnlyTheTopLevelPasswordIsRemoved)
{
    EXPECT_EQ(redact_password_fields(Json::parse(R"({"a":1,"password":"x","b":{"password":"y"}})")).dump(),
              R"({"a":1,"b":{"password":"y"}})");
    // An array element or a bare string that reads "password" is not a member, so both values come
    // back unchanged.
    EXPECT_EQ(redact_password_fields(Json::parse(R"(["password"])")).dump(), R"(["password"])");
    EXPECT_EQ(redact_password_fields(Json("password")).dump(), R"("password")");
}

class BackupRunTest : public runtime::testing::StartFixture {};

// A run past its limit is stopped and told in the runner's own words, so a
// stuck daemon cannot hold a backup command for ever.
TEST_F(BackupRunTest, ARunPastItsLimitIsStopped)
{
    // The rule matches the first two words of the command line and makes that run hang, so it can
    // end only through the limit.
    standin::testing::write_script(
        Json { { "rules", Json::array({ Json { { "cli", { "backup", "preview" } }, { "stall", true } } }) } });
    auto run = backup_preview_args("/f", common::Secret { "pw" });
    ASSERT_TRUE(run);
    auto started = std::chrono::steady_clock::now();
    auto stopped = run_backup_cli_blocking(*run, kBackupPreviewLabel, std::chrono::milliseconds(400));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_json().dump(),
              R"({"message":"quillmere-agentd preview backup did not finish within 400 ms and was stopped."})");
    // Far above the 400 ms limit to allow for a slow machine, yet low enough to show that the call
    // did not wait on the stalled run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    standin::testing::write_script(
        Json { { "rules", Json::array({ Json { { "cli", { "backup", "policy" } }, { "stall", true } } }) } });
    // The runner's error has to pass through here, not the sentence for an unusable policy.
    auto policy = desktop_backup_policy_blocking(std::chrono::seconds(1));
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().message, "quillmere-agentd read backup policy did not finish within 1 s and was stopped.");
}

}
}
