#pragma once
// Keeps a click behind the keys typed before it. The web engine hands the
// page one key at a time, the next once the page has handled the one before,
// but a pointer event at once: after fast typing on a busy page a click
// reached the page before the last keys, and a form sent what was typed so
// far. So while keys may still be on their way, a press and the pointer
// events after it are held here; a mark goes into the keys' own queue behind
// them, and once the page reports it, every key before it has reached the
// page and what was held goes on, in its order. Apart from the toolkit: the
// window says what it sent and passes on what is let through.

#include <cstdint>
#include <deque>
#include <functional>

namespace quillmere::platform {

class InputOrder {
public:
    using SendMark = std::function<void()>;
    explicit InputOrder(SendMark send_mark) : m_send_mark(std::move(send_mark)) {}

    // A key went to the engine.
    void key_sent() { ++m_keys; }
    // Whether a pointer event on its way to the engine (`press`: a button
    // went down) must wait: a press while keys may be on their way, and
    // anything behind a held event.
    bool must_wait(bool press) const { return !m_held.empty() || (press && m_reached < m_keys); }
    // Keeps an event that must wait; `pass` runs once the keys sent before
    // it have reached the page.
    void hold(std::function<void()> pass);
    // The page reports a mark: the keys sent before it have reached it.
    void mark_reached();
    // The page does not report the marks in time: what is held goes on now.
    // `marks_lost` when the page is gone with the marks on their way.
    void release_all(bool marks_lost);
    bool holding() const { return !m_held.empty(); }

private:
    struct Held {
        std::uint64_t after; // the keys sent before it
        std::function<void()> pass;
    };
    void pass_reached();

    SendMark m_send_mark;
    std::uint64_t m_keys { 0 };
    std::uint64_t m_reached { 0 };
    // Per mark on its way, the keys sent before it, oldest first.
    std::deque<std::uint64_t> m_marks;
    std::deque<Held> m_held;
};

}
