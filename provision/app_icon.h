#pragma once
// The application's icon as PNG bytes (context/icons/<N>x<N>.png, compiled
// in), at every size the launcher entry installs in the hicolor theme and
// the window offers the desktop.

#include <array>
#include <string_view>

namespace quillmere::provision {

inline constexpr std::array<int, 6> kAppIconSizes { 16, 32, 48, 64, 128, 256 };

// The icon drawn at `size` px square; empty for a size not drawn.
std::string_view app_icon_png(int size = 32);

}
