#pragma once
// The application's icon as PNG bytes (context/icons/32x32.png, compiled in),
// for the launcher entry written after a move into the Applications folder.

#include <string_view>

namespace quillmere::provision {

std::string_view app_icon_png();

}
