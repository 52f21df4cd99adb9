#include "app/command_bodies.h"

// The bodies of the official release record, the update check and the command-line copy alignment.

namespace quillmere::app {

std::span<BuiltBody const> release_bodies()
{
    return {};
}

}
