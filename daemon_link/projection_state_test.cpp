#include "daemon_link/projection_state.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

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

}
}
