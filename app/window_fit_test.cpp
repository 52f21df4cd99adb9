#include "app/window_fit.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmere::app {
namespace {

using platform::MonitorInfo;
using platform::PhysicalSize;

// The configured window: 1,360 x 860 with a minimum of 960 x 640.
WindowFitInput configured(MonitorInfo monitor, std::uint32_t frame_width = 0, std::uint32_t frame_height = 0)
{
    return WindowFitInput { 1360, 860, 960, 640, monitor, frame_width, frame_height };
}

TEST(WindowFit, FitsTheWorkAreaByTheSizingRules)
{
    struct Case {
        char const* name;
        WindowFitInput input;
        PhysicalSize size;
        std::optional<PhysicalSize> lowered_minimum;
        std::int32_t x;
        std::int32_t y;
    };
    for (auto const& c : std::vector<Case> {
             // Room 1,232 x 668: the window takes it, the minimum stays, 24/16 from the edges.
             { "1280x700 at scale 1", configured({ 1.0, 0, 0, 1280, 700 }), { 1232, 668 }, std::nullopt, 24, 16 },
             // Smaller than the minimum: the minimum is lowered to the whole work area.
             { "900x600 at scale 1", configured({ 1.0, 0, 0, 900, 600 }), { 900, 600 }, PhysicalSize { 900, 600 }, 0,
               0 },
             // 1,440 x 875 logical at scale 2 with a 28-pixel title bar: 1,360 x 815 content,
             // 40 logical pixels left and right, 16 above and below the outer frame.
             { "1440x875 at scale 2, title bar", configured({ 2.0, 0, 0, 2880, 1750 }, 0, 56), { 2720, 1630 },
               std::nullopt, 80, 32 },
             // Plenty of room: the configured size, centred in a work area that does not start at 0.
             { "large screen, offset work area", configured({ 1.0, 100, 30, 2560, 1410 }), { 1360, 860 },
               std::nullopt, 100 + 600, 30 + 275 },
             { "negative work-area origin", configured({ 1.0, -1920, 0, 1920, 1050 }), { 1360, 860 }, std::nullopt,
               -1920 + 280, 95 },
             // A fractional scale: the rules run in logical pixels (1,280 x 720 here).
             { "scale 1.5", configured({ 1.5, 0, 0, 1920, 1080 }), { 1848, 1032 }, std::nullopt, 36, 24 },
             // Only the height is short of the minimum: only that is lowered.
             { "short screen", configured({ 1.0, 0, 0, 1600, 500 }), { 1360, 500 }, PhysicalSize { 960, 500 }, 120,
               0 },
         }) {
        auto plan = plan_window_fit(c.input);
        ASSERT_TRUE(plan.has_value()) << c.name;
        EXPECT_EQ(plan->size.width, c.size.width) << c.name;
        EXPECT_EQ(plan->size.height, c.size.height) << c.name;
        EXPECT_EQ(plan->lowered_minimum.has_value(), c.lowered_minimum.has_value()) << c.name;
        if (plan->lowered_minimum && c.lowered_minimum) {
            EXPECT_EQ(plan->lowered_minimum->width, c.lowered_minimum->width) << c.name;
            EXPECT_EQ(plan->lowered_minimum->height, c.lowered_minimum->height) << c.name;
        }
        EXPECT_EQ(plan->x, c.x) << c.name;
        EXPECT_EQ(plan->y, c.y) << c.name;
    }
}

TEST(WindowFit, KeepsTheConfiguredSizeOnAMonitorItCannotSizeFor)
{
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    for (auto const& monitor : std::vector<MonitorInfo> {
             { nan, 0, 0, 1280, 700 },
             { inf, 0, 0, 1280, 700 },
             { 0.0, 0, 0, 1280, 700 },
             { -1.0, 0, 0, 1280, 700 },
             { 1.0, 0, 0, 0, 700 },
             { 1.0, 0, 0, 1280, 0 },
         })
        EXPECT_FALSE(plan_window_fit(configured(monitor)).has_value())
            << monitor.scale_factor << " " << monitor.width << "x" << monitor.height;
}

TEST(WindowFit, ATinyScreenStillGetsAWindowOfAtLeastOnePixel)
{
    // The frame is larger than the work area: every rule goes negative.
    auto plan = plan_window_fit(configured({ 1.0, 0, 0, 10, 10 }, 40, 40));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->size.width, 1u);
    EXPECT_EQ(plan->size.height, 1u);
    ASSERT_TRUE(plan->lowered_minimum.has_value());
    EXPECT_EQ(plan->lowered_minimum->width, 1u);
    EXPECT_EQ(plan->x, 0);
    EXPECT_EQ(plan->y, 0);
}

}
}
