#include "runtime/residency.h"

#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <vector>

namespace quillmere::runtime::residency {
namespace {

namespace fs = std::filesystem;

bool hidden(std::vector<char const*> args) { return launched_hidden(static_cast<int>(args.size()), args.data()); }

TEST(LaunchedHidden, OnlyTheWholeArgumentAfterTheProgramCounts)
{
    struct Case {
        std::vector<char const*> args;
        bool expected;
    };
    for (auto const& c : std::vector<Case> {
             { { "quillmere-desktop", "--hidden" }, true },
             { { "quillmere-desktop", "--verbose", "--hidden" }, true },
             { { "quillmere-desktop" }, false },
             { { "quillmere-desktop", "--hidden=yes" }, false },
             { { "quillmere-desktop", "--HIDDEN" }, false },
             { { "quillmere-desktop", " --hidden" }, false },
             { { "quillmere-desktop", "--hidden\n" }, false },
             { { "quillmere-desktop", "\xff\xfe--hidden" }, false },
             { { "/opt/x/--hidden" }, false }, // the program itself never counts
             { { "--hidden", "-h" }, false },
         }) {
        std::string shown;
        for (auto* arg : c.args)
            shown += std::string("[") + arg + "]";
        EXPECT_EQ(hidden(c.args), c.expected) << shown;
    }
    EXPECT_FALSE(launched_hidden(0, nullptr));
}

void write_text(fs::path const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(fs::path const& path) { return common::read_file(path).value_or("<unreadable>"); }

TEST(ResidencyState, UnreadableStatesReadAsDefaults)
{
    testing::TempHome home;
    auto folder = home.path() / "data";
    EXPECT_FALSE(read_state(folder).close_to_tray_hint_shown); // no folder, no file

    fs::create_directories(folder);
    for (auto const& text : { std::string(""), std::string("{"), std::string("[true]"), std::string("null"),
                              std::string(R"({"close_to_tray_hint_shown": "yes"})"),
                              std::string(R"({"close_to_tray_hint_shown": 1})") }) {
        write_text(folder / kStateFileName, text);
        auto state = read_state(folder);
        EXPECT_FALSE(state.close_to_tray_hint_shown) << text;
        EXPECT_FALSE(state.autostart_default_applied) << text;
    }
    write_text(folder / kStateFileName, R"({"close_to_tray_hint_shown": true})");
    EXPECT_TRUE(read_state(folder).close_to_tray_hint_shown);
}

TEST(ResidencyState, CloseHintIsRecordedOnceAndKeepsOtherKeys)
{
    testing::TempHome home;
    auto folder = home.path() / "fresh" / "app.quillmere.desktop";

    auto first = update_state(folder, record_close_to_tray_hint);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(*first);
    EXPECT_TRUE(read_state(folder).close_to_tray_hint_shown);

    // A second close records nothing and does not touch the file.
    write_text(folder / kStateFileName, R"({"future_key":[1,2],   "close_to_tray_hint_shown":true})");
    auto before = read_text(folder / kStateFileName);
    auto second = update_state(folder, record_close_to_tray_hint);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);
    EXPECT_EQ(read_text(folder / kStateFileName), before);

    // Deleting the file brings the hint back; keys we do not know survive a write.
    write_text(folder / kStateFileName, R"({"future_key":[1,2], "autostart_default_applied": true})");
    auto third = update_state(folder, record_close_to_tray_hint);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(*third);
    auto written = common::parse_json(read_text(folder / kStateFileName));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ((*written)["future_key"], common::Json::parse("[1,2]"));
    EXPECT_EQ((*written)["autostart_default_applied"], true);
    EXPECT_EQ((*written)["close_to_tray_hint_shown"], true);
}

TEST(ResidencyState, FailedWritesReportTheStepThatFailed)
{
    testing::TempHome home;

    // The folder cannot be made: a file stands where a parent should be.
    write_text(home.path() / "blocker", "x");
    auto no_folder = update_state(home.path() / "blocker" / "app", record_close_to_tray_hint);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_TRUE(no_folder.error().starts_with("prepare app data folder: ")) << no_folder.error();

    // The file cannot be replaced: a non-empty folder stands in its place.
    auto folder = home.path() / "app";
    fs::create_directories(folder / kStateFileName / "inside");
    auto no_file = update_state(folder, record_close_to_tray_hint);
    ASSERT_FALSE(no_file.has_value());
    EXPECT_TRUE(no_file.error().starts_with("save residency state: ")) << no_file.error();
}

TEST(ResidencyState, ReadOnlyFolderFailsTheSave)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    testing::TempHome home;
    auto folder = home.path() / "app";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto answer = update_state(folder, record_close_to_tray_hint);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("save residency state: ")) << answer.error();
}

TEST(KeepaliveSupervisor, StartsOncePerProcess)
{
    // Nothing else in this test binary starts it.
    EXPECT_TRUE(keepalive_start_supervisor());
    EXPECT_FALSE(keepalive_start_supervisor());
    EXPECT_FALSE(keepalive_start_supervisor());
}

}
}
