#include "runtime/residency.h"

#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <pthread.h>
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
    for (auto const& text : { std::string(""), std::string("{"), std::string("[true, 1]"), std::string("null"),
                              std::string(R"({"close_to_tray_hint_shown": "yes"})"),
                              std::string(R"({"close_to_tray_hint_shown": 1})"),
                              std::string(R"({"autostart_default_applied": true, "autostart_default_applied": true})"),
                              std::string(R"({"autostart_default_applied": true} x)"),
                              std::string("[false, false, false, true, true]") }) {
        write_text(folder / kStateFileName, text);
        auto state = read_state(folder);
        EXPECT_FALSE(state.close_to_tray_hint_shown) << text;
        EXPECT_FALSE(state.autostart_default_applied) << text;
    }
    write_text(folder / kStateFileName, R"({"close_to_tray_hint_shown": true})");
    EXPECT_TRUE(read_state(folder).close_to_tray_hint_shown);
}

TEST(ResidencyState, ReadingRulesAndTheWrittenForm)
{
    testing::TempHome home;
    auto folder = home.path() / "data";
    fs::create_directories(folder);
    struct Case {
        std::string text;
        bool autostart;
        bool hint;
        bool refreshed;
        std::optional<bool> keep;
    } cases[] = {
        { R"({"keep_orviks_available": false})", false, false, false, false },
        { R"({"keep_orviks_available": null, "close_to_tray_hint_shown": true})", false, true, false, std::nullopt },
        { R"({"extra": [1], "login_item_args_refreshed": true})", false, false, true, std::nullopt },
        { "[true]", true, false, false, std::nullopt },
        { "[false, true, true, false]", false, true, true, false },
        { " {\"autostart_default_applied\": true} \n", true, false, false, std::nullopt },
    };
    for (auto const& c : cases) {
        write_text(folder / kStateFileName, c.text);
        auto state = read_state(folder);
        EXPECT_EQ(state.autostart_default_applied, c.autostart) << c.text;
        EXPECT_EQ(state.close_to_tray_hint_shown, c.hint) << c.text;
        EXPECT_EQ(state.login_item_args_refreshed, c.refreshed) << c.text;
        EXPECT_EQ(state.keep_orviks_available, c.keep) << c.text;
    }

    // The switch set to its stored value writes nothing; a change writes the
    // four keys in order, two-space indented, with no newline at the end.
    fs::remove(folder / kStateFileName);
    auto first = update_state(folder, record_keep_orviks_available(false));
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    EXPECT_EQ(read_text(folder / kStateFileName), "{\n  \"autostart_default_applied\": false,\n  \"close_to_tray_hint_shown\": false,\n"
                                                   "  \"login_item_args_refreshed\": false,\n  \"keep_orviks_available\": false\n}");
    auto same = update_state(folder, record_keep_orviks_available(false));
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    write_text(folder / kStateFileName, R"({"extra":1})");
    ASSERT_TRUE(update_state(folder, record_close_to_tray_hint));
    EXPECT_EQ(read_text(folder / kStateFileName), "{\n  \"autostart_default_applied\": false,\n  \"close_to_tray_hint_shown\": true,\n"
                                                   "  \"login_item_args_refreshed\": false\n}");
}

TEST(ResidencyState, CloseHintIsRecordedOnceAndKeepsTheOtherFlags)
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

    // Without the hint recorded it is recorded again; the other flags stay.
    write_text(folder / kStateFileName, R"({"future_key":[1,2], "autostart_default_applied": true})");
    auto third = update_state(folder, record_close_to_tray_hint);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(*third);
    auto written = common::parse_json(read_text(folder / kStateFileName));
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(written->contains("future_key"));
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
    // Nothing else in this test binary starts it. The body stands in for the
    // loop so no pass runs against whatever home the process has later.
    std::atomic<int> runs { 0 };
    std::promise<std::string> name;
    auto body = [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        if (runs.fetch_add(1) == 0)
            name.set_value(buffer);
    };
    auto named = name.get_future();
    EXPECT_TRUE(keepalive_start_supervisor(body));
    EXPECT_FALSE(keepalive_start_supervisor(body));
    EXPECT_FALSE(keepalive_start_supervisor(body));
    ASSERT_EQ(named.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(named.get(), "orvik-keepalive");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 1);
}

}
}
