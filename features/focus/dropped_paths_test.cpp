/*
 * Checks path classification against real files, links and a FIFO in a temporary directory, then
 * the scope gate and the JSON form of a row. The first test compares complete rows, so a field
 * that a kind must not carry fails it just as a wrong kind does. The second sends the same three
 * paths through the gate closed and open, and the third needs no disk at all.
 */
#include "features/focus/dropped_paths.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace quillmere::features::focus {
namespace {

namespace fs = std::filesystem;
using Kind = DroppedPathKind;

TEST(DroppedPaths, EachPathBecomesTheKindItIsWithOnlyItsFields)
{
    quillmere::testing::TempHome home;
    auto dir = home.path() / "drop";
    fs::create_directories(dir / "skill");
    // The text is 12 bytes (6 + 1 + 5), the size the table expects. The temporary stream closes at
    // the end of this statement, so the bytes are written out before the size is read.
    std::ofstream(dir / "notes.txt") << "twelve bytes";
    fs::create_symlink(dir / "notes.txt", dir / "link.txt");
    // gone.txt is never created, which leaves a link with no target.
    fs::create_symlink(dir / "gone.txt", dir / "broken.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::string const d = dir.string();

    struct Case {
        std::string path;
        DesktopDroppedPath expected;
    };
    // The text decides before the disk does: with d as /t/drop, the doubled slash gives
    // //t/drop/notes.txt, which may well open the existing file, yet the row must be not local.
    // The root and a path ending in ".." have no normal last component and so are named "file".
    for (auto const& c : std::vector<Case> {
             { d + "/notes.txt", { Kind::File, d + "/notes.txt", "notes.txt", 12 } },
             // A link is judged by its target but keeps its own text.
             { d + "/link.txt", { Kind::File, d + "/link.txt", "link.txt", 12 } },
             { d + "/skill", { Kind::Directory, d + "/skill", "skill", std::nullopt } },
             { d + "/skill/", { Kind::Directory, d + "/skill/", "skill", std::nullopt } },
             { d + "/skill/.", { Kind::Directory, d + "/skill/.", "skill", std::nullopt } },
             { "/", { Kind::Directory, "/", "file", std::nullopt } },
             { d + "/skill/..", { Kind::Directory, d + "/skill/..", "file", std::nullopt } },
             { d + "/broken.txt", { Kind::Unreadable, std::nullopt, "broken.txt", std::nullopt } },
             { d + "/missing.md", { Kind::Unreadable, std::nullopt, "missing.md", std::nullopt } },
             // A FIFO would block an open: it is never opened.
             { d + "/pipe", { Kind::Unreadable, std::nullopt, "pipe", std::nullopt } },
             { "notes/a.txt", { Kind::Unreadable, std::nullopt, "file", std::nullopt } },
             { "", { Kind::Unreadable, std::nullopt, "file", std::nullopt } },
             { d + "/bad\xff", { Kind::Unreadable, std::nullopt, "file", std::nullopt } },
             // Network and device paths, even when such a place exists.
             { "//" + d.substr(1) + "/notes.txt", { Kind::NotLocal, std::nullopt, "file", std::nullopt } },
             { "\\\\server\\share", { Kind::NotLocal, std::nullopt, "file", std::nullopt } },
             { "/\\server", { Kind::NotLocal, std::nullopt, "file", std::nullopt } },
             { "\\/server", { Kind::NotLocal, std::nullopt, "file", std::nullopt } },
             { "\\??\\C:\\x", { Kind::NotLocal, std::nullopt, "file", std::nullopt } },
         })
        EXPECT_EQ(classify_dropped_path(c.path), c.expected) << c.path;
}

TEST(DroppedPaths, AnUnmatchedRequestLearnsOnlyTheNamesItSent)
{
    quillmere::testing::TempHome home;
    std::ofstream(home.path() / "real.txt") << "x";
    std::vector<std::string> asked { (home.path() / "real.txt").string(), "notes/a.txt", "/" };

    auto unmatched = classify_scoped_dropped_paths(asked, false);
    ASSERT_EQ(unmatched.size(), 3u);
    // The file exists, yet its row equals the one a missing real.txt would get.
    EXPECT_EQ(unmatched[0], (DesktopDroppedPath { Kind::Unreadable, std::nullopt, "real.txt", std::nullopt }));
    // A relative path keeps its last component here, while classify_dropped_path names the same
    // text "file".
    EXPECT_EQ(unmatched[1], (DesktopDroppedPath { Kind::Unreadable, std::nullopt, "a.txt", std::nullopt }));
    EXPECT_EQ(unmatched[2], (DesktopDroppedPath { Kind::Unreadable, std::nullopt, "file", std::nullopt }));

    auto matched = classify_scoped_dropped_paths(asked, true);
    EXPECT_EQ(matched[0].kind, Kind::File);
    EXPECT_EQ(matched[1].kind, Kind::Unreadable);
    EXPECT_EQ(matched[2].kind, Kind::Directory);
}

TEST(DroppedPaths, RowsLeaveOutTheFieldsTheirKindDoesNotCarry)
{
    // Comparing dumped text fixes the key order as well as the values, and an absent field must be
    // a missing key, not null.
    EXPECT_EQ(dropped_path_json({ Kind::File, "/a/b.txt", "b.txt", 7 }).dump(),
              R"({"kind":"os_file","path":"/a/b.txt","name":"b.txt","sizeBytes":7})");
    EXPECT_EQ(dropped_path_json({ Kind::Directory, "/a", "a", std::nullopt }).dump(),
              R"({"kind":"os_directory","path":"/a","name":"a"})");
    EXPECT_EQ(dropped_path_json({ Kind::NotLocal, std::nullopt, "file", std::nullopt }).dump(),
              R"({"kind":"os_not_local","name":"file"})");
}

}
}
