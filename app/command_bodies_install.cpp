#include "app/command_bodies.h"

// The bodies of install verification, repair and the install location.

namespace quillmere::app {

std::span<BuiltBody const> install_bodies()
{
    return {};
}

}
