#pragma once
// The managed state of the daemon link: the one ProjectionLive of the
// process (the connected orvik workspaces and the per-orvik event
// subscriptions). Start-up creates it empty, before any command can run, and
// hands it to the command handler; the projection commands fill it. Each part
// sits behind its own lock or is atomic, so readers of one part never wait on
// another.

#include "daemon_link/projection_live.h"

#include <filesystem>

namespace quillmere::daemon_link {

struct ProjectionState : ProjectionLive {};

// The default orvik root: $HOME/.quillmere, or ./.quillmere when HOME is not
// set. QUILLMERE_ORVIK_ROOT_DIR is deliberately not consulted here.
std::filesystem::path platform_default_data_dir();

}
