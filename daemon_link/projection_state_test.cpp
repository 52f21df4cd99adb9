/*
 * Checks the default data folder and the permission repair at start, each under a temporary HOME
 * that the code being tested picks up from the environment.
 */
#include "daemon_link/projection_state.h"
#include "daemon_link/folder_permissions.h"

#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quillmere::daemon_link {
namespace {

TEST(PlatformDefaultDataDir, FollowsHomeAndIgnoresTheRootOverride)
{
    testing::TempHome home;
    testing::ScopedEnv root("QUILLMERE_ORVIK_ROOT_DIR", "/elsewhere/root");
    EXPECT_EQ(platform_default_data_dir(), home.path() / ".quillmere");
    {
        testing::ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_EQ(platform_default_data_dir(), std::filesystem::path("./.quillmere"));
    }
}

TEST(NormalizeBotDataPermissions, RepairsTheOrvikFoldersAtStart)
{
    testing::TempHome home;
    auto bot = home.path() / ".quillmere" / "bots" / "alpha";
    std::filesystem::create_directories(bot);
    // Creation modes depend on the umask, so chmod then sets both explicitly, wider than the modes
    // expected after the repair.
    ASSERT_TRUE(common::write_file_atomically(bot / "bindings_history.jsonl.lock", ""));
    ::chmod(bot.c_str(), 0755);
    ::chmod((bot / "bindings_history.jsonl.lock").c_str(), 0644);

    normalize_bot_data_permissions();

    auto mode = [](std::filesystem::path const& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // The mask drops the file type bits: a folder's 040700 becomes 0700 and can be compared
        // directly.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(bot), 0700u);
    EXPECT_EQ(mode(bot / "bindings_history.jsonl.lock"), 0600u);
}

}
}
