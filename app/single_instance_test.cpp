/*
 * Checks the three outcomes of taking the lock: held here, held elsewhere and an error. A lock
 * once won stays held until the test process ends, so each test works in a temporary home of its
 * own.
 */
#include "app/single_instance.h"

#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, TheFirstHoldsTheLockAndALaterOneSeesItHeld)
{
    quillmere::testing::TempHome home;
    // Neither folder exists yet, so the creation of missing ancestors is covered too.
    auto folder = home.path() / "missing" / "app.quillmere.desktop";
    auto first = acquire_single_instance(folder);
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
    EXPECT_EQ(std::get<InstanceLock>(first), InstanceLock::HeldHere);

    // Another open of the same file (as another process makes) finds it held.
    auto second = acquire_single_instance(folder);
    // flock belongs to the open file, not to the process, so a second open conflicts even here.
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(second));
    EXPECT_EQ(std::get<InstanceLock>(second), InstanceLock::HeldElsewhere);
}

TEST(SingleInstance, TheLockFileIsNeitherTruncatedNorWritten)
{
    quillmere::testing::TempHome home;
    auto folder = home.path() / "app";
    fs::create_directories(folder);
    std::ofstream(folder / kInstanceLockName) << "left by someone";
    (void)acquire_single_instance(folder);
    EXPECT_EQ(common::read_file(folder / kInstanceLockName).value_or(""), "left by someone");
}

TEST(SingleInstance, AFolderThatCannotBeMadeIsAnErrorNotAnInstance)
{
    quillmere::testing::TempHome home;
    // A regular file where a parent folder is needed makes the folder's creation fail before any
    // lock is tried.
    std::ofstream(home.path() / "file") << "x";
    auto result = acquire_single_instance(home.path() / "file" / "app");
    ASSERT_TRUE(std::holds_alternative<InstanceLockError>(result));
    EXPECT_FALSE(std::get<InstanceLockError>(result).message.empty());
}

}
}
