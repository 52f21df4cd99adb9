/*
 * Checks the start-at-login rules, the text of the login item entry and the background steps that
 * depend on them. The tests write real files under a temporary home, and pass a state word and
 * path to the functions ending in _of so that no real installation is needed. Waiting is replaced
 * by a callback that counts or records the pauses, so the retry test takes no real time.
 */
#include "runtime/autostart.h"
#include "runtime/login_item.h"
#include "runtime/residency.h"
#include "gateway/app_data.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "common/files.h"
#include "provision/testing/desktop_file_validate.h"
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
    // The cache file lies in the folder above the executable's own, so this passes only if the
    // search climbs.
    EXPECT_FALSE(autostart::executable_looks_packaged(tree / "bin" / "quillmere-desktop"));
    EXPECT_TRUE(autostart::executable_looks_packaged(home.path() / "Applications" / "quillmere-desktop"));
    // A bare name has no parent folder to search, which counts as packaged.
    EXPECT_TRUE(autostart::executable_looks_packaged("quillmere-desktop"));
    // These tests run from the build folder: a developer build.
    EXPECT_FALSE(autostart::packaged_build());
}

TEST(Autostart, LoginItemEntryStartsHiddenAndQuotesThePath)
{
    auto text = login_item::entry_text("/opt/My Apps/quill\"mere");
    ASSERT_TRUE(text);
    // The file holds two backslashes before the quote: quoting the argument puts one in front of
    // it, and the escaping of string values in a desktop entry doubles that one.
    EXPECT_THAT(*text, HasSubstr("\nExec=\"/opt/My Apps/quill\\\\\"mere\" --hidden\n"));
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
}

// An executable path with a tab is written with the file's escape and the
// entry passes the validator; one with a line break cannot be written for
// every reader, so start at login is not offered and never reads as on.
TEST(Autostart, UnusualExecutablePaths)
{
    quillmere::testing::TempHome home;
    // The tab sits in a folder name, so the entry has to escape it instead of copying it raw.
    auto tabbed = home.path() / "Applications" / "My\tApps" / "Quillmere" / "quillmere-desktop";
    auto set = autostart::set_autostart_of(true, "installed", tabbed);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(common::dump_json(*set), R"({"enabled":true,"supported":true,"message":""})");
    auto entry = login_item::entry_path();
    EXPECT_EQ(provision::testing::desktop_file_complaint(entry), "");
    // Looks for a backslash followed by the letter t, the two characters that must stand in the
    // file in place of the tab.
    EXPECT_THAT(common::read_file(entry).value_or(""), HasSubstr("/My\\tApps/"));

    // The entry just written stays on disk: the status still must not claim
    // it for a copy whose path it cannot name.
    auto broken = home.path() / "Applications" / "My\nApps" / "Quillmere" / "quillmere-desktop";
    constexpr char const* kUnavailable = "Start at login isn't available for this copy of Quillmere.";
    // A path that cannot be written and a path that is unknown must give the same answer, even
    // with the word "installed".
    for (auto const& executable : { std::optional<fs::path>(broken), std::optional<fs::path>() })
        EXPECT_EQ(common::dump_json(autostart::autostart_status_of("installed", executable)),
                  std::string(R"({"enabled":false,"supported":false,"message":")") + kUnavailable + "\"}");
    auto refused = autostart::set_autostart_of(true, "installed", broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kUnavailable);
    // The refused request must not have replaced or removed the entry written for the tabbed path.
    EXPECT_THAT(common::read_file(entry).value_or(""), HasSubstr("/My\\tApps/"));
    // Turning it off needs no path.
    ASSERT_TRUE(autostart::set_autostart_of(false, "installed", broken));
    // The entry goes although the path passed was the one with the line break, which could not
    // have been enabled.
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Autostart, DeveloperBuildRunsNeitherBackgroundStep)
{
    quillmere::testing::TempHome home;
    int pauses = 0;
    // Stands in for sleeping, so any attempt to wait shows up in the count.
    auto pause = [&](std::chrono::milliseconds) { ++pauses; };
    residency::apply_autostart_first_run_default(pause);
    residency::refresh_login_item_args_once(pause);
    // The state file must stay absent too: writing it in a developer build would leave a trace of
    // a first run that did not take place.
    EXPECT_FALSE(fs::exists(gateway::app_data_dir() / residency::kStateFileName));
    EXPECT_FALSE(fs::exists(login_item::entry_path()));
    // No pause at all means that neither step got as far as waiting for admission.
    EXPECT_EQ(pauses, 0);
}

TEST(Autostart, BackgroundAdmissionGivesUpAfterThirtyRefusals)
{
    quillmere::testing::TempHome home;
    auto root = gateway::canonical_mutation_runtime_root().value();
    auto lease = gateway::testing::valid_lease(root);
    // The recorded lease makes the device look busy with another change, which is what background
    // admission has to wait for.
    ASSERT_TRUE(gateway::testing::record_lease(root, lease).has_value());
    std::vector<std::chrono::milliseconds> pauses;
    ::testing::internal::CaptureStderr();
    auto admission = residency::wait_for_background_admission("first-run default",
                                                              [&](std::chrono::milliseconds amount) { pauses.push_back(amount); });
    auto trace = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(admission);
    // Thirty pauses are recorded and then the wait ends without admission. The pauses are only
    // collected, so the four seconds of the first one do not pass.
    EXPECT_EQ(pauses.size(), 30u);
    EXPECT_EQ(pauses.front(), std::chrono::seconds(4));
    EXPECT_THAT(trace, HasSubstr("[desktop] autostart: first-run default deferred, device changes busy: "));
    // With the lease gone the same call must be admitted at its first attempt, hence the empty
    // list of pauses below.
    ASSERT_TRUE(gateway::release_active_mutation_lease(root, lease).has_value());

    pauses.clear();
    auto admitted = residency::wait_for_background_admission("login item refresh",
                                                             [&](std::chrono::milliseconds amount) { pauses.push_back(amount); });
    EXPECT_TRUE(admitted);
    EXPECT_TRUE(pauses.empty());
}

}
}
