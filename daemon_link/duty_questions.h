#pragma once
// The snapshot's duty questions: POST /api/v1/owner-line/duty with "{}" to
// every orvik that is asked, all at once on one thread that waits on every
// socket together (non-blocking connects, writes and reads under one poll),
// so a build waits about as long as its slowest daemon takes, not a sum of
// rounds. Each question has its own time limit for its whole exchange, and
// none starts once the duty window has closed.

#include "common/clock.h"
#include "common/json.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::daemon_link {

// Sockets open at one time; more questions wait for a free place. Far
// below the descriptor limit, and above any roster an owner keeps.
inline constexpr std::size_t kDutyQuestionsInFlight = 256;

// A duty answer's `duty_sessions` when it is a non-negative integer.
std::optional<std::uint64_t> duty_figure(common::Json const& answer);

// The figure of `records[i]` for every i in `asked` (registry order), the
// others nullopt. Questions start in the order of `asked`, each only while
// `clock` reads before `window_end`; a question's own `limit` runs on the
// real monotonic clock from its start. Blocking; returns when every started
// question has its answer or passed its limit.
std::vector<std::optional<std::uint64_t>> ask_duty_questions(std::vector<RegistryRecord> const& records,
                                                             std::vector<std::size_t> const& asked,
                                                             std::chrono::steady_clock::time_point window_end,
                                                             std::chrono::milliseconds limit,
                                                             common::Clock const& clock);

}
