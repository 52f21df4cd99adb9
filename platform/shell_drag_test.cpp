#include "platform/shell_drag.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

using Paths = std::vector<std::string>;

struct Reported {
    WindowEventKind kind;
    Paths paths;
    double x;
    double y;
    bool operator==(Reported const&) const = default;
};

struct DragFixture : ::testing::Test {
    std::vector<Reported> reports;
    DragTracker drag { [this](WindowEventKind kind, Paths const& paths, double x, double y) {
        reports.push_back({ kind, paths, x, y });
    } };
    Paths files { "/home/o/a.txt", "/home/o/b.txt" };
};

TEST_F(DragFixture, EnterWaitsForThePathsThenMotionIsOver)
{
    EXPECT_TRUE(drag.motion(10, 20)); // ask for the paths
    EXPECT_FALSE(drag.motion(11, 21)); // still waiting: nothing to report
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(drag.expecting_paths());
    EXPECT_FALSE(drag.paths_arrived(files));
    EXPECT_FALSE(drag.motion(12, 22));
    EXPECT_EQ(reports, (std::vector<Reported> { { WindowEventKind::DragEnter, files, 11, 21 },
                                                { WindowEventKind::DragOver, files, 12, 22 } }));
}

TEST_F(DragFixture, ALeaveThatNoDropFollowsIsALeave)
{
    drag.motion(1, 1);
    drag.paths_arrived(files);
    ASSERT_TRUE(drag.leave());
    drag.settle_leave();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (Reported { WindowEventKind::DragLeave, {}, 1, 1 }));

    // A new drag starts over with a new enter.
    EXPECT_TRUE(drag.motion(5, 5));
    drag.paths_arrived({ "/x" });
    EXPECT_EQ(reports.back(), (Reported { WindowEventKind::DragEnter, { "/x" }, 5, 5 }));
}

TEST_F(DragFixture, TheLeaveBeforeADropIsNotALeave)
{
    drag.motion(1, 1);
    drag.paths_arrived(files);
    ASSERT_TRUE(drag.leave()); // the toolkit's leave ahead of the drop
    EXPECT_TRUE(drag.drop(30, 40));
    drag.settle_leave(); // the same turn brought a drop: nothing
    EXPECT_TRUE(drag.paths_arrived(files)); // finishes the drop
    drag.settle_leave();
    EXPECT_EQ(reports, (std::vector<Reported> { { WindowEventKind::DragEnter, files, 1, 1 },
                                                { WindowEventKind::DragDrop, files, 30, 40 } }));
    EXPECT_FALSE(drag.expecting_paths());
}

TEST_F(DragFixture, StrayEventsReportNothing)
{
    EXPECT_FALSE(drag.leave()); // no drag
    drag.settle_leave();
    EXPECT_FALSE(drag.expecting_paths());
    EXPECT_FALSE(drag.paths_arrived(files)); // paths nobody asked for
    EXPECT_TRUE(reports.empty());

    // Leaving before the paths came ends the drag without a word: it was
    // never entered, and paths arriving late are not an enter either.
    drag.motion(2, 2);
    ASSERT_TRUE(drag.leave());
    drag.settle_leave();
    EXPECT_FALSE(drag.paths_arrived(files));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(drag.motion(3, 3)); // the next drag asks again
}

}
}
