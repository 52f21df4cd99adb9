#include "platform/input_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

// What reached the engine, in order: "m" for a mark, else the event's name.
struct OrderFixture : ::testing::Test {
    std::vector<std::string> engine;
    InputOrder order { [this] { engine.push_back("m"); } };

    void key(std::string name)
    {
        order.key_sent();
        engine.push_back(std::move(name));
    }
    void pointer(std::string name, bool press)
    {
        if (!order.must_wait(press)) {
            engine.push_back(std::move(name));
            return;
        }
        order.hold([this, name] { engine.push_back(name); });
    }
    using Seen = std::vector<std::string>;
};

TEST_F(OrderFixture, AClickWithNoKeysOnTheirWayGoesAtOnce)
{
    pointer("move", false);
    pointer("press", true);
    pointer("release", false);
    EXPECT_EQ(engine, (Seen { "move", "press", "release" }));
    EXPECT_FALSE(order.holding());
}

TEST_F(OrderFixture, AClickAfterKeysWaitsForTheirMarkAndKeepsItsOrder)
{
    key("a");
    key("b");
    pointer("move", false); // no press yet: a hover does not wait
    pointer("press", true);
    pointer("move2", false);
    pointer("release", false);
    EXPECT_EQ(engine, (Seen { "a", "b", "move", "m" }));
    EXPECT_TRUE(order.holding());
    order.mark_reached();
    EXPECT_EQ(engine, (Seen { "a", "b", "move", "m", "press", "move2", "release" }));
    EXPECT_FALSE(order.holding());
    // The keys are known to have arrived: the next click goes at once.
    pointer("press2", true);
    EXPECT_EQ(engine.back(), "press2");
}

TEST_F(OrderFixture, KeysTypedWhileAClickWaitsHoldTheNextClickBehindThemToo)
{
    key("a");
    pointer("press", true);
    pointer("release", false);
    key("b"); // typed after the click: behind it in time
    pointer("press2", true);
    EXPECT_EQ(engine, (Seen { "a", "m", "b", "m" }));
    order.mark_reached(); // the first mark: "a" is there, "b" may not be
    EXPECT_EQ(engine, (Seen { "a", "m", "b", "m", "press", "release" }));
    EXPECT_TRUE(order.holding());
    order.mark_reached();
    EXPECT_EQ(engine.back(), "press2");
    EXPECT_FALSE(order.holding());
}

TEST_F(OrderFixture, OneMarkServesEveryClickBehindTheSameKeys)
{
    key("a");
    pointer("press", true);
    pointer("release", false);
    pointer("press2", true);
    EXPECT_EQ(std::count(engine.begin(), engine.end(), "m"), 1);
    order.mark_reached();
    EXPECT_EQ(engine, (Seen { "a", "m", "press", "release", "press2" }));
}

TEST_F(OrderFixture, APageThatStopsAnsweringGetsTheHeldClickAnyway)
{
    key("a");
    pointer("press", true);
    order.release_all(false);
    EXPECT_EQ(engine, (Seen { "a", "m", "press" }));
    // The late mark still belongs to the keys before it: it releases nothing held after.
    key("b");
    pointer("press2", true);
    EXPECT_EQ(std::count(engine.begin(), engine.end(), "m"), 2);
    order.mark_reached();
    EXPECT_TRUE(order.holding());
    order.mark_reached();
    EXPECT_FALSE(order.holding());
    EXPECT_EQ(engine.back(), "press2");
}

TEST_F(OrderFixture, APageGoneWithItsMarksLeavesNoStaleMarkBehind)
{
    key("a");
    pointer("press", true);
    order.release_all(true); // the engine's process ended: its marks will never come
    EXPECT_EQ(engine.back(), "press");
    key("b");
    pointer("press2", true);
    order.mark_reached(); // the new page's first mark is the one sent behind "b"
    EXPECT_EQ(engine.back(), "press2");
    EXPECT_FALSE(order.holding());
    order.mark_reached(); // a stray report releases nothing and breaks nothing
    pointer("press3", true);
    EXPECT_EQ(engine.back(), "press3");
}

}
}
