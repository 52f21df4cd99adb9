#pragma once
// Time as the rest of the program sees it. Code whose behaviour depends on
// time (caches, rate limits, back-offs, keepalive) takes a Clock so tests can
// move time by hand instead of sleeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillmere::common {

class Clock {
public:
    virtual ~Clock() = default;
    // Unix milliseconds; 0 when the clock stands before 1970.
    virtual std::int64_t unix_ms() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;

    // Waits on `changed`, whose mutex `lock` holds, until it is notified or
    // this clock's steady time reaches `deadline`; it may also return early,
    // so callers look again in a loop. This one waits on the real steady
    // clock: a clock that keeps its own steady time overrides it.
    virtual void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                            std::chrono::steady_clock::time_point deadline) const
    {
        changed.wait_until(lock, deadline);
    }
};

class SystemClock final : public Clock {
public:
    std::int64_t unix_ms() const override;
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

// The process-wide real clock.
Clock const& system_clock();

// A clock that only moves when told to. Safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t unix_ms = 1'700'000'000'000) : m_unix_ms(unix_ms) {}
    std::int64_t unix_ms() const override { return m_unix_ms.load(); }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_steady_ms.load()));
    }
    void advance(std::chrono::milliseconds by)
    {
        m_unix_ms += by.count();
        m_steady_ms += by.count();
    }
    void set_unix_ms(std::int64_t value) { m_unix_ms = value; }

    // Nothing wakes a waiter when the time is moved, so a wait here lasts a
    // short real moment and the waiter looks at the time again.
    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                    std::chrono::steady_clock::time_point deadline) const override
    {
        ++m_waits_begun;
        if (steady_now() < deadline)
            changed.wait_for(lock, std::chrono::milliseconds(2));
    }

    // How many waits have begun on this clock. A waiter that began two
    // waits after the time was moved has looked at the new time.
    std::uint64_t waits_begun() const { return m_waits_begun.load(); }

private:
    std::atomic<std::int64_t> m_unix_ms;
    std::atomic<std::int64_t> m_steady_ms { 1'000'000 };
    mutable std::atomic<std::uint64_t> m_waits_begun { 0 };
};

}
