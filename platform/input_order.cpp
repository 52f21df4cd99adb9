#include "platform/input_order.h"

#include <algorithm>

namespace quillmere::platform {

void InputOrder::hold(std::function<void()> pass)
{
    m_held.push_back({ m_keys, std::move(pass) });
    // One mark behind the latest key is enough for all that waits on it.
    if (m_reached < m_keys && (m_marks.empty() || m_marks.back() < m_keys)) {
        m_marks.push_back(m_keys);
        m_send_mark();
    }
}

void InputOrder::mark_reached()
{
    if (m_marks.empty())
        return; // not one of ours, or one from before the page was replaced
    m_reached = std::max(m_reached, m_marks.front());
    m_marks.pop_front();
    pass_reached();
}

void InputOrder::release_all(bool marks_lost)
{
    m_reached = m_keys;
    if (marks_lost)
        m_marks.clear();
    pass_reached();
}

void InputOrder::pass_reached()
{
    // Each passed on after it leaves the queue: passing it may bring the next event here.
    while (!m_held.empty() && m_held.front().after <= m_reached) {
        auto pass = std::move(m_held.front().pass);
        m_held.pop_front();
        pass();
    }
}

}
