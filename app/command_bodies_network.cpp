#include "app/command_bodies.h"

// The bodies of the network mode and the offline update import.

namespace quillmere::app {

std::span<BuiltBody const> network_bodies()
{
    return {};
}

}
