#pragma once
// Fitting the main window to the work area of its monitor: the configured
// size when it fits with a margin, else the largest size that does, never
// below the minimum unless the screen itself is smaller; centred.

#include "platform/shell.h"

#include <cstdint>
#include <optional>

namespace quillmere::app {

struct WindowFitInput {
    // The window record, logical pixels; an absent minimum is 0.
    double width { 0 };
    double height { 0 };
    double min_width { 0 };
    double min_height { 0 };
    platform::MonitorInfo monitor; // physical pixels
    // Outer minus inner size (title bar and borders), physical pixels.
    std::uint32_t frame_width { 0 };
    std::uint32_t frame_height { 0 };
};

struct WindowFitPlan {
    // Set when the configured minimum does not fit: lower it to this first.
    std::optional<platform::PhysicalSize> lowered_minimum;
    platform::PhysicalSize size; // the content, physical pixels
    std::int32_t x { 0 }; // the outer frame's position, physical pixels
    std::int32_t y { 0 };
};

// nullopt when the monitor cannot be sized for (scale not a positive finite
// number, or a work area without width or height): the configured size stays.
std::optional<WindowFitPlan> plan_window_fit(WindowFitInput const& input);

}
