#pragma once
// The handler's catalogue: every command name with the kind of its body
// (synchronous on the main thread, or asynchronous), the runner its blocking
// work goes through, and the label its failures carry. The build checks that
// it names exactly the commands of the page's registry.

#include "gateway/runners.h"

#include <array>
#include <optional>
#include <string_view>

namespace quillmere::app {

enum class BodyKind { Sync, Async };

struct CommandEntry {
    std::string_view name;
    BodyKind kind;
    gateway::RunnerKind runner; // for synchronous bodies: unused
    std::string_view label;
};

extern std::array<CommandEntry, 229> const kCommandCatalog;

// Exact lookup, byte for byte.
CommandEntry const* find_command(std::string_view name);

// Whether a synchronous body waits on an orvik's daemon: a request to it, or
// a run of the daemon executable. Such a body keeps the one-at-a-time order
// of the main thread but runs off it, so a slow daemon cannot freeze the
// window; its answer is the same.
bool waits_on_daemon(CommandEntry const& entry);

}
