#pragma once
// The default window icon: 32 x 32 pixels, RGBA with 8 bits per channel, rows
// from top to bottom, every pixel opaque. Decoded from context/icons/32x32.png
// when building. The tray shows it.

#include <cstddef>
#include <span>

namespace quillmere::context {

inline constexpr std::size_t kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

std::span<unsigned char const, kWindowIconBytes> default_window_icon_rgba();

}
