#include "gateway/diagnostics.h"

#include <cstdio>
#include <string>

namespace quillmere::gateway {

void diagnostic_trace(std::string_view surface, std::string_view text)
{
    std::string line = "[desktop] ";
    line.append(surface).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}
