#include "common/file_memo.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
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

// A reader that answers every missing file alike is not asked about a path
// that names nothing: the look answers. A file that appears is read at the
// next call and one that goes is missing again at once; a path that cannot
// be looked at for another reason, or a link to nothing, is the reader's.
TEST(ParsedFilesMemo, AMissingFileIsAnsweredFromItsLook)
{
    quillmere::testing::TempHome home;
    auto path = home.path() / "focus.json";
    auto link = home.path() / "link.json";
    ASSERT_TRUE(write_file_atomically(home.path() / "plain", "x"));
    std::int64_t later = real_time_ns() + 10'000'000'000;
    ParsedFilesMemo<std::string> memo(8, [&] { return later; });
    auto const absent = std::make_shared<std::string const>("<absent>");
    int reads = 0;
    auto get = [&](fs::path const& at) {
        return *memo.get_text(at.native(), [&] {
            ++reads;
            auto text = read_file(at);
            return std::pair { text ? *text : std::string("<failed>"), text.has_value() };
        }, absent);
    };
    struct Step {
        char const* what;
        std::function<void()> change;
        fs::path path;
        std::string expected;
        int reads;
    } const steps[] = {
        { "missing", [] {}, path, "<absent>", 0 },
        { "missing folder on the way", [] {}, home.path() / "gone" / "focus.json", "<absent>", 0 },
        { "appears", [&] { ASSERT_TRUE(write_file_atomically(path, "one")); }, path, "one", 1 },
        { "kept", [] {}, path, "one", 0 },
        { "goes", [&] { fs::remove(path); }, path, "<absent>", 0 },
        { "comes back changed", [&] { ASSERT_TRUE(write_file_atomically(path, "two")); }, path, "two", 1 },
        { "under a file, not a folder", [] {}, home.path() / "plain" / "focus.json", "<failed>", 1 },
        { "a link to nothing", [&] { fs::create_symlink(home.path() / "nowhere", link); }, link, "<absent>", 0 },
        { "the link's file appears", [&] { ASSERT_TRUE(write_file_atomically(home.path() / "nowhere", "far")); }, link, "far", 1 },
    };
    for (auto const& step : steps) {
        step.change();
        reads = 0;
        EXPECT_EQ(get(step.path), step.expected) << step.what;
        EXPECT_EQ(reads, step.reads) << step.what;
    }
}

}
}
