#pragma once
// The diagnostics trace: one standard-error line "[desktop] {surface}: {text}"
// and one line in the diagnostics log for every failure the program survives.

#include <string_view>

namespace quillmere::gateway {

void diagnostic_trace(std::string_view surface, std::string_view text);

}
