#include "runtime/keepalive_supervisor.h"
#include "runtime/keepalive_pass.h"
#include "runtime/keepalive_state.h"
#include "gateway/diagnostics.h"
#include "common/env.h"
#include "common/text.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace quillmere::runtime {

namespace {

using std::chrono::steady_clock;

std::atomic<bool> g_first_snapshot_painted { false };
std::atomic<platform::EventSink*> g_events { nullptr };

struct Wake {
    std::mutex lock;
    std::condition_variable changed;
    bool pass_requested { false };
};

// Never destroyed: the supervisor thread may still wait on it while the
// process exits, and destroying a waited-on condition variable hangs.
Wake& wake()
{
    static Wake* const instance = new Wake;
    return *instance;
}

// A tick so large that now + tick overflows waits as long as representable.
steady_clock::time_point deadline_after(std::chrono::seconds tick, common::Clock const& clock)
{
    auto const now = clock.steady_now();
    auto const room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - now);
    return tick >= room ? steady_clock::time_point::max() : now + tick;
}

// The fixed pause after the launch wait; a wake-up only makes it look again.
void pause_for(std::chrono::seconds amount, common::Clock const& clock)
{
    auto const deadline = clock.steady_now() + amount;
    std::unique_lock lock(wake().lock);
    while (clock.steady_now() < deadline)
        clock.wait_until(wake().changed, lock, deadline);
}

}

std::chrono::seconds keepalive_tick_from(std::optional<std::string_view> value)
{
    std::uint64_t seconds = 120;
    if (value) {
        auto text = common::trim_unicode(*value);
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        std::uint64_t parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size())
            seconds = parsed;
    }
    seconds = std::max<std::uint64_t>(seconds, 60);
    // Beyond what a duration holds the wait is simply "for ever".
    constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

std::chrono::seconds keepalive_tick()
{
    auto value = common::env_var("QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS");
    if (!value)
        return keepalive_tick_from(std::nullopt);
    return keepalive_tick_from(std::string_view(*value));
}

void keepalive_note_first_snapshot()
{
    if (g_first_snapshot_painted.exchange(true))
        return;
    std::lock_guard lock(wake().lock);
    wake().changed.notify_all();
}

void keepalive_request_pass()
{
    {
        std::lock_guard lock(wake().lock);
        wake().pass_requested = true;
    }
    wake().changed.notify_all();
}

bool keepalive_wait_for_launch(steady_clock::time_point deadline, common::Clock const& clock)
{
    std::unique_lock lock(wake().lock);
    for (;;) {
        if (g_first_snapshot_painted.load())
            break;
        auto const now = clock.steady_now();
        if (now >= deadline)
            break;
        clock.wait_until(wake().changed, lock, std::min(deadline, now + std::chrono::seconds(1)));
    }
    return !g_first_snapshot_painted.load();
}

void keepalive_wait_for_next_pass(std::chrono::seconds tick, common::Clock const& clock)
{
    auto const deadline = deadline_after(tick, clock);
    std::unique_lock lock(wake().lock);
    while (!wake().pass_requested && clock.steady_now() < deadline)
        clock.wait_until(wake().changed, lock, deadline);
    wake().pass_requested = false;
}

void keepalive_attach_events(platform::EventSink& events) { g_events.store(&events); }

std::optional<std::string> keepalive_guarded_pass(std::function<void()> const& pass)
{
    std::string message;
    try {
        pass();
        return std::nullopt;
    } catch (std::exception const& failure) {
        message = failure.what();
    } catch (...) {
        message = "a panic with an unprintable payload";
    }
    std::uint64_t number = 0;
    std::size_t released = 0;
    {
        std::lock_guard lock(keepalive_state_lock());
        number = keepalive_state().pass;
        for (auto& [id, entry] : keepalive_state().records)
            if (entry.phase == KeepalivePhase::Starting) {
                entry.phase = KeepalivePhase::Watching;
                entry.last_attempt_pass.reset();
                ++released;
            }
    }
    gateway::diagnostic_trace("keepalive", "pass " + std::to_string(number) + " panicked: " + message + "; "
                                               + std::to_string(released)
                                               + " in-flight record(s) released to watching; the supervisor continues");
    return message;
}

void keepalive_supervise(common::Clock const& clock, std::function<bool()> const& go_on)
{
    bool const fallback = keepalive_wait_for_launch(clock.steady_now() + std::chrono::seconds(45), clock);
    gateway::diagnostic_trace(
        "keepalive",
        std::string("launch pass released by ")
            + (fallback ? "the startup fallback: no snapshot painted within 45 s (a hidden or slow launch); "
                          "supervision is not switched off by it"
                        : "the first painted snapshot"));
    pause_for(std::chrono::seconds(3), clock);
    for (;;) {
        keepalive_guarded_pass([] { keepalive_reconcile_pass(g_events.load()); });
        if (!go_on())
            return;
        keepalive_wait_for_next_pass(keepalive_tick(), clock);
    }
}

void keepalive_supervisor_loop()
{
    keepalive_supervise(common::system_clock(), [] { return true; });
    std::unreachable();
}

void testing::forget_keepalive_first_snapshot() { g_first_snapshot_painted.store(false); }

}
