#include "gateway/app_data.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmere::gateway {
namespace {

namespace fs = std::filesystem;

TEST(AppDataFolder, MadePrivateUnderAnyUmaskAndRefusedWhenALinkStandsThere)
{
    quillmere::testing::TempHome home;
    auto previous = ::umask(022);
    auto made = prepare_app_data_dir();
    ::umask(previous);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, home.data_home() / "app.quillmere.desktop");
    struct stat info {};
    ASSERT_EQ(::lstat(made->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A link planted in its place, say into a folder someone else can read.
    fs::remove(*made);
    auto elsewhere = home.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, *made);
    auto refused = prepare_app_data_dir();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Quillmere cannot use its data folder: " + made->string()
                                   + " is a symbolic link, not a folder of its own");
    EXPECT_TRUE(app_data_dir_is_foreign());
}

TEST(AppDataFolder, AFolderThatCannotBeMadeIsNoForeignOne)
{
    quillmere::testing::TempHome home;
    // A file where the folder's parent belongs: nothing can be made there,
    // whoever runs the test.
    fs::remove_all(home.data_home());
    ASSERT_TRUE(common::write_file_atomically(home.data_home(), "not a folder"));
    auto made = prepare_app_data_dir();
    ASSERT_FALSE(made);
    EXPECT_FALSE(app_data_dir_is_foreign());
}

}
}
