/*
 * Checks the drop scope's three conditions (fresh, exact, taken once) and how later window events
 * change the stored batch. A manual clock moves time, so the 30 s limit is tested to the
 * millisecond without waiting.
 */
#include "features/focus/drop_scope.h"

#include <gtest/gtest.h>

namespace quillmere::features::focus {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

TEST(DirectLineDropScope, AnswersOnlyAFreshExactBatchAndOnlyOnce)
{
    struct Case {
        char const* name;
        Paths remembered;
        bool dropped;
        std::chrono::milliseconds wait;
        Paths asked;
        // Nullopt means no usable batch, while false means a matching batch that only entered the
        // window.
        std::optional<bool> expected;
    };
    Paths two { "/home/o/a.txt", "/home/o/b.txt" };
    for (auto const& c : std::vector<Case> {
             { "dropped, exact", two, true, 0ms, two, true },
             { "entered only", two, false, 0ms, two, false },
             { "just inside 30 s", two, true, 29'999ms, two, true },
             { "still valid at exactly 30 s", two, true, 30'000ms, two, true },
             { "expired just after 30 s", two, true, 30'001ms, two, std::nullopt },
             { "other order", two, true, 0ms, Paths { two[1], two[0] }, std::nullopt },
             { "subset", two, true, 0ms, Paths { two[0] }, std::nullopt },
             { "superset", Paths { two[0] }, true, 0ms, two, std::nullopt },
             { "empty batch, empty ask", Paths {}, true, 0ms, Paths {}, true },
         }) {
        // A new clock and scope for each case keep a leftover batch from affecting the next one.
        common::ManualClock clock;
        DirectLineDropScope scope(clock);
        scope.remember_as(c.remembered, c.dropped);
        clock.advance(c.wait);
        EXPECT_EQ(scope.take_exact_dropped(c.asked), c.expected) << c.name;
        // Taken means gone, matched or not.
        EXPECT_EQ(scope.take_exact_dropped(c.asked), std::nullopt) << c.name;
    }
}

TEST(DirectLineDropScope, LaterEventsReplaceOrClearTheBatch)
{
    common::ManualClock clock;
    DirectLineDropScope scope(clock);
    Paths a { "/x/a" };

    EXPECT_EQ(scope.take_exact_dropped(a), std::nullopt); // nothing yet

    scope.remember_as(a, false); // enter
    // Clearing must work at once, with no time passed, so the empty answer cannot come from
    // expiry.
    scope.clear(); // leave
    EXPECT_EQ(scope.take_exact_dropped(a), std::nullopt);

    scope.remember_as(a, false); // enter
    clock.advance(20s);
    scope.remember_as(a, true); // drop restarts the 30 s
    clock.advance(20s);
    // 40 s after the enter but only 20 s after the drop: the answer shows that both the expiry and
    // the flag were replaced.
    EXPECT_EQ(scope.take_exact_dropped(a), true);
}

}
}
