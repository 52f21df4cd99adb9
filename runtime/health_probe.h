#pragma once
// Is an orvik's daemon serving right now? One cheap, side-effect-free probe
// of its endpoint: GET /healthz, 500 ms per step, at most 32 bytes read. A
// daemon that accepted but did not answer in time counts as busy (alive);
// only one that cannot be reached, that another account holds, or that hangs
// up, counts as stopped.

#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <expected>
#include <string_view>

namespace quillmere::runtime {

enum class LivenessVerdict { Answered, Busy, Stopped };

// The verdict of one read's bytes, or of the write's or read's error.
LivenessVerdict daemon_liveness_of_answer(std::expected<std::string_view, daemon_link::ErrorKind> const& answer);

// Blocking, about 1.5 s at most; never fails.
bool daemon_ipc_reachable(daemon_link::RegistryRecord const& record);

}
