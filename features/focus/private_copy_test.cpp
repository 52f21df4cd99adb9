#include "features/focus/private_copy.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace quillmere::features::focus {
namespace {

namespace fs = std::filesystem;

// A pipe put where the file was must neither hold the copy for ever nor
// pass for the file; nothing is handed over and no folder stays behind.
TEST(PrivateCopy, APipeInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    quillmere::testing::TempHome home;
    auto temp = home.path() / "tmp";
    fs::create_directories(temp);
    quillmere::testing::ScopedEnv tmpdir { "TMPDIR", temp.string() };
    auto pipe = home.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bool handed = false;
    auto answer = hand_owner_task_file_to_os(pipe, "a.txt", [&](std::string const&) -> std::expected<void, std::string> {
        handed = true;
        return {};
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kPrivateCopyFailed);
    EXPECT_FALSE(handed);
    EXPECT_TRUE(fs::is_empty(temp));
}

}
}
