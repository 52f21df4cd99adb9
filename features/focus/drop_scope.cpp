/*
 * Holds at most one drag-and-drop batch behind a mutex and hands it out once, judging age and
 * paths only after it has been taken.
 */
#include "features/focus/drop_scope.h"

#include <utility>

namespace quillmere::features::focus {

DirectLineDropScope::DirectLineDropScope(common::Clock const& clock)
    : m_clock(clock)
{
}

void DirectLineDropScope::remember_as(std::vector<std::string> paths, bool dropped)
{
    auto expires = m_clock.steady_now() + kValidity;
    std::lock_guard guard(m_lock);
    m_batch = Batch { std::move(paths), expires, dropped };
}

void DirectLineDropScope::clear()
{
    std::lock_guard guard(m_lock);
    m_batch.reset();
}

std::optional<bool> DirectLineDropScope::take_exact_dropped(std::vector<std::string> const& paths)
{
    std::optional<Batch> batch;
    {
        std::lock_guard guard(m_lock);
        // Emptying the slot under the lock lets only one of two racing callers get the batch.
        batch = std::exchange(m_batch, std::nullopt);
    }
    if (!batch || m_clock.steady_now() > batch->expires || batch->paths != paths)
        return std::nullopt;
    return batch->dropped;
}

}
