#pragma once
// The liveness batch: the health probe for a list of orvik ids on at most
// four threads at once, joined with what the keepalive supervisor thinks of
// each orvik. It reports; it never starts, admits or wakes anything.

#include "common/clock.h"
#include "common/json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::runtime {

inline constexpr std::size_t kLivenessWorkers = 4;

// Blocking; never fails.
common::Json daemon_liveness_batch_at(std::filesystem::path const& orvik_root, std::vector<std::string> const& ids,
                                      common::Clock const& clock = common::system_clock());

}
