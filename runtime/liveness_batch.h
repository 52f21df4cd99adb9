#pragma once
// The liveness batch: the health probe for a list of orvik ids on at most
// four threads at once, joined with what the keepalive supervisor thinks of
// each orvik. It reports; it never starts, admits or wakes anything.

#include "common/clock.h"
#include "common/json.h"
#include "daemon_link/registry.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmere::runtime {

inline constexpr std::size_t kLivenessWorkers = 4;

// Whether an orvik's daemon answers; the health probe unless a test gives
// its own.
using LivenessProbe = std::function<bool(daemon_link::RegistryRecord const&)>;

// Blocking. A worker that ends abnormally is left out (its orvik has no
// member); a worker thread that cannot be created fails the whole batch,
// with what that creation threw.
common::Json daemon_liveness_batch_at(std::filesystem::path const& orvik_root, std::vector<std::string> const& ids,
                                      common::Clock const& clock = common::system_clock(),
                                      LivenessProbe const& probe = {});

}
