/*
 * Reads the real system clock, through one shared stateless object that is built on first use,
 * safely across threads.
 */
#include "common/clock.h"

namespace quillmere::common {

std::int64_t SystemClock::unix_ms() const
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
}

Clock const& system_clock()
{
    static SystemClock const clock;
    return clock;
}

}
