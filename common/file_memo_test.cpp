#include "common/file_memo.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmere::common {
namespace {

// A parsed copy stands for its file while the file's identity stays what it
// was and the file had settled before the copy was read.
TEST(ParsedFileMemo, KeptUntilTheFileChangesInAnyWay)
{
    quillmere::testing::TempHome home;
    auto path = home.path() / "registry.json";
    ASSERT_TRUE(write_file_atomically(path, "one"));
    std::int64_t later = real_time_ns() + 10'000'000'000; // the file settled long before
    ParsedFileMemo<std::string> memo([&] { return later; });
    int reads = 0;
    auto read = [&] {
        ++reads;
        auto text = read_file(path);
        return std::pair { text ? *text : std::string(), text.has_value() };
    };
    EXPECT_EQ(*memo.get(path, read), "one");
    EXPECT_EQ(*memo.get(path, read), "one");
    EXPECT_EQ(reads, 1);

    // Rewritten by rename (a new inode), in place with the same size and its
    // old modification time put back (the status-change time moves), or
    // grown: each is read again.
    ASSERT_TRUE(write_file_atomically(path, "two"));
    EXPECT_EQ(*memo.get(path, read), "two");
    EXPECT_EQ(reads, 2);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ::usleep(20'000);
    {
        FILE* file = std::fopen(path.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        std::fputs("owt", file);
        std::fclose(file);
        struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    EXPECT_EQ(*memo.get(path, read), "owt");
    EXPECT_EQ(reads, 3);
    {
        FILE* file = std::fopen(path.c_str(), "a");
        ASSERT_NE(file, nullptr);
        std::fputs("!", file);
        std::fclose(file);
    }
    EXPECT_EQ(*memo.get(path, read), "owt!");
    EXPECT_EQ(*memo.get(path, read), "owt!");
    EXPECT_EQ(reads, 4);

    // Gone: read every time, never an old copy.
    fs::remove(path);
    EXPECT_EQ(*memo.get(path, read), "");
    EXPECT_EQ(*memo.get(path, read), "");
    EXPECT_EQ(reads, 6);
}

TEST(ParsedFileMemo, AFreshFileOrAFailedReadIsReadEveryTime)
{
    quillmere::testing::TempHome home;
    auto path = home.path() / "bindings.json";
    ASSERT_TRUE(write_file_atomically(path, "{}"));
    // Read within the time stamps' grain of its change: a second rewrite
    // now could leave the same identity, so nothing is kept.
    ParsedFileMemo<std::string> fresh;
    int reads = 0;
    auto read = [&] {
        ++reads;
        return std::pair { std::string("x"), true };
    };
    fresh.get(path, read);
    fresh.get(path, read);
    EXPECT_EQ(reads, 2);

    ParsedFileMemo<std::string> settled([] { return real_time_ns() + 10'000'000'000; });
    reads = 0;
    auto failing = [&] {
        ++reads;
        return std::pair { std::string("broken"), false };
    };
    settled.get(path, failing);
    settled.get(path, failing);
    EXPECT_EQ(reads, 2);
    settled.get(path, read);
    settled.get(path, read);
    EXPECT_EQ(reads, 3);
}

// One copy per path: each file is read once while it stays the same, a
// changed file alone is read again, and past the capacity the copies are
// gathered afresh rather than growing.
TEST(ParsedFilesMemo, KeepsEachFileByItsPathWithinItsCapacity)
{
    quillmere::testing::TempHome home;
    std::vector<fs::path> paths;
    for (char const* name : { "a.json", "b.json", "c.json" }) {
        paths.push_back(home.path() / name);
        ASSERT_TRUE(write_file_atomically(paths.back(), name));
    }
    std::int64_t later = real_time_ns() + 10'000'000'000;
    ParsedFilesMemo<std::string> memo(2, [&] { return later; });
    std::map<std::string, int> reads;
    auto get = [&](fs::path const& path) {
        return *memo.get(path, [&] {
            ++reads[path.filename().string()];
            return std::pair { read_file(path).value_or(""), true };
        });
    };
    EXPECT_EQ(get(paths[0]), "a.json");
    EXPECT_EQ(get(paths[1]), "b.json");
    EXPECT_EQ(get(paths[0]), "a.json");
    EXPECT_EQ(get(paths[1]), "b.json");
    EXPECT_EQ(reads, (std::map<std::string, int> { { "a.json", 1 }, { "b.json", 1 } }));

    ASSERT_TRUE(write_file_atomically(paths[1], "changed"));
    EXPECT_EQ(get(paths[1]), "changed");
    EXPECT_EQ(get(paths[0]), "a.json");
    EXPECT_EQ(reads, (std::map<std::string, int> { { "a.json", 1 }, { "b.json", 2 } }));

    // A third file over a capacity of two: the copies are dropped, then
    // each file is read once more and kept again.
    EXPECT_EQ(get(paths[2]), "c.json");
    EXPECT_EQ(get(paths[0]), "a.json");
    EXPECT_EQ(get(paths[0]), "a.json");
    EXPECT_EQ(get(paths[2]), "c.json");
    EXPECT_EQ(reads, (std::map<std::string, int> { { "a.json", 2 }, { "b.json", 2 }, { "c.json", 1 } }));
}

}
}
