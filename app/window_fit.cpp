/*
 * Plans a window's size and position on a monitor. Wanted and minimum sizes come in logical units,
 * monitor and frame in physical pixels; the sizes are settled in logical units, turned into
 * pixels, and only then centred, so the position matches the rounded size.
 */
#include "app/window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::app {

namespace {

constexpr double kMarginWidth = 48;
constexpr double kMarginHeight = 32;

// The minimum and maximum of the sizing rules ignore an operand that is not
// a number and take the other.
double least(double a, double b)
{
    // Without these tests the result of `std::min` would depend on which operand is not a number.
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::min(a, b);
}

double most(double a, double b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::max(a, b);
}

// Rounded with halves away from zero, then clamped to 0 ... 2^32 - 1.
std::uint32_t physical_length(double value)
{
    double rounded = std::round(value);
    // Written as a negation so that a value that is not a number also gives 0; casting it would be
    // undefined.
    if (!(rounded > 0))
        return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

// Rounded with halves away from zero, clamped to the signed 32-bit range; a
// value that is not a number becomes 0.
std::int32_t physical_coordinate(double value)
{
    if (std::isnan(value))
        return 0;
    double rounded = std::round(value);
    rounded = std::clamp(rounded, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                         static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(rounded);
}

}

std::optional<WindowFitPlan> plan_window_fit(WindowFitInput const& input)
{
    auto const& monitor = input.monitor;
    double s = monitor.scale_factor;
    if (!std::isfinite(s) || s <= 0 || monitor.width == 0 || monitor.height == 0)
        return std::nullopt;
    // Held as doubles, so a frame larger than the monitor gives a negative room instead of
    // wrapping around.
    double w = monitor.width;
    double h = monitor.height;
    double fw = input.frame_width;
    double fh = input.frame_height;

    double fit_width = (w - fw) / s;
    double fit_height = (h - fh) / s;
    double room_width = w / s - kMarginWidth - fw / s;
    double room_height = h / s - kMarginHeight - fh / s;
    double preferred_width = least(input.width, room_width);
    double preferred_height = least(input.height, room_height);
    double floor_width = least(input.min_width, fit_width);
    double floor_height = least(input.min_height, fit_height);
    // The minimum outranks the margin: 1920 pixels at scale 1.5 without a frame leave 1232 of 1280
    // units, yet a minimum of 1260 gives 1260, or 1890 pixels.
    double target_width = most(most(preferred_width, floor_width), 1);
    double target_height = most(most(preferred_height, floor_height), 1);

    WindowFitPlan plan;
    plan.size = { physical_length(target_width * s), physical_length(target_height * s) };
    auto min_width = physical_length(input.min_width * s);
    auto min_height = physical_length(input.min_height * s);
    // In that example a minimum of 1300 would be 1950 pixels against a size of 1920, so it is
    // lowered to 1920; a side that fits keeps its minimum.
    if (min_width > plan.size.width || min_height > plan.size.height)
        plan.lowered_minimum = platform::PhysicalSize { std::min(plan.size.width, min_width),
                                                        std::min(plan.size.height, min_height) };
    // A window larger than the monitor starts at the monitor's own edge, not before it.
    plan.x = physical_coordinate(monitor.x + std::max(0.0, (w - plan.size.width - fw) * 0.5));
    plan.y = physical_coordinate(monitor.y + std::max(0.0, (h - plan.size.height - fh) * 0.5));
    return plan;
}

}
