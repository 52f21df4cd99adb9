#include "runtime/autostart.h"
#include "runtime/login_item.h"
#include "runtime/residency.h"
#include "gateway/app_data.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(Autostart, UnavailableMessagesAndDeveloperBuilds)
{
    struct Case {
        char const* word;
        char const* message;
    } cases[] = {
        { "installed", "" },
        { "unmoved", "Quillmere can start at login once you move it to your Applications folder." },
        { "translocated", "Quillmere can start at login once you move it to your Applications folder." },
        { "unknown", "Start at login isn't available for this copy of Quillmere." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(autostart::autostart_unavailable_message(c.word), c.message) << c.word;

    quillmere::testing::TempHome home;
    auto tree = home.path() / "build";
    fs::create_directories(tree / "bin");
    ASSERT_TRUE(common::write_file_atomically(tree / "CMakeCache.txt", "# cache\n"));
    EXPECT_FALSE(autostart::executable_looks_packaged(tree / "bin" / "quillmere-desktop"));
    EXPECT_TRUE(autostart::executable_looks_packaged(home.path() / "Applications" / "quillmere-desktop"));
    EXPECT_TRUE(autostart::executable_looks_packaged("quillmere-desktop"));
    // These tests run from the build folder: a developer build.
    EXPECT_FALSE(autostart::packaged_build());
}

TEST(Autostart, LoginItemEntryStartsHiddenAndQuotesThePath)
{
    auto text = login_item::entry_text("/opt/My Apps/quill\"mere");
    EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/My Apps/quill\\\\\"mere\" --hidden\n"));
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
}

TEST(Autostart, DeveloperBuildRunsNeitherBackgroundStep)
{
    quillmere::testing::TempHome home;
    int pauses = 0;
    auto pause = [&](std::chrono::milliseconds) { ++pauses; };
    residency::apply_autostart_first_run_default(pause);
    residency::refresh_login_item_args_once(pause);
    EXPECT_FALSE(fs::exists(gateway::app_data_dir() / residency::kStateFileName));
    EXPECT_FALSE(fs::exists(login_item::entry_path()));
    EXPECT_EQ(pauses, 0);
}

TEST(Autostart, BackgroundAdmissionGivesUpAfterThirtyRefusals)
{
    quillmere::testing::TempHome home;
    auto root = gateway::canonical_mutation_runtime_root().value();
    auto lease = gateway::testing::valid_lease(root);
    ASSERT_TRUE(gateway::testing::record_lease(root, lease).has_value());
    std::vector<std::chrono::milliseconds> pauses;
    ::testing::internal::CaptureStderr();
    auto admission = residency::wait_for_background_admission("first-run default",
                                                              [&](std::chrono::milliseconds amount) { pauses.push_back(amount); });
    auto trace = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(admission);
    EXPECT_EQ(pauses.size(), 30u);
    EXPECT_EQ(pauses.front(), std::chrono::seconds(4));
    EXPECT_THAT(trace, HasSubstr("[desktop] autostart: first-run default deferred, device changes busy: "));
    ASSERT_TRUE(gateway::release_active_mutation_lease(root, lease).has_value());

    pauses.clear();
    auto admitted = residency::wait_for_background_admission("login item refresh",
                                                             [&](std::chrono::milliseconds amount) { pauses.push_back(amount); });
    EXPECT_TRUE(admitted);
    EXPECT_TRUE(pauses.empty());
}

}
}
