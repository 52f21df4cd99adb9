#pragma once
// The live part of the projection: which orvik workspaces the page has open
// (in the order they were opened, bounded by max_active_bots) and one event
// subscription per running orvik. Held in memory only, for the life of the
// process; each part has its own lock, never held across a daemon request.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "daemon_link/projection_records.h"

namespace quillmere::daemon_link {

// A value behind a mutex that is never used again once a holder failed
// while holding it: a half-done change must not be read as a consistent
// state. `with` answers nullopt for a broken lock.
template<typename T>
class Guarded {
public:
    template<typename F>
    auto with(F&& work) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, bool,
                                                             std::invoke_result_t<F, T&>>>
    {
        std::lock_guard lock(m_lock);
        if (m_broken)
            return std::nullopt;
        struct Watch {
            bool& broken;
            int before = std::uncaught_exceptions();
            ~Watch()
            {
                if (std::uncaught_exceptions() > before)
                    broken = true;
            }
        } watch { m_broken };
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
            work(m_value);
            return true;
        } else {
            return work(m_value);
        }
    }

private:
    std::mutex m_lock;
    bool m_broken { false };
    T m_value {};
};

struct ActiveConnections {
    std::deque<std::string> order; // most recently (re)connected last
    std::map<std::string, std::uint64_t> connections; // id -> started_at_ms
};

// The stop channel of one reader thread. Dropping the subscription sends
// the stop; the thread sees it at its next check.
class StopSignal {
public:
    void stop()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopped = true;
        }
        m_wake.notify_all();
    }
    bool stopped() const
    {
        std::lock_guard lock(m_lock);
        return m_stopped;
    }
    // Waits up to `limit`; true when a stop arrived.
    bool wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        return m_wake.wait_for(lock, limit, [&] { return m_stopped; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped { false };
};

struct EventSubscription {
    std::shared_ptr<StopSignal> stop_sender;
    std::optional<std::filesystem::path> data_dir;
    std::shared_ptr<std::atomic<bool>> connected;
    std::uint64_t generation { 0 };
    std::thread reader;

    EventSubscription() = default;
    EventSubscription(EventSubscription&&) noexcept = default;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    ~EventSubscription();
};

struct ProjectionLive {
    Guarded<ActiveConnections> active_connections;
    Guarded<std::map<std::string, EventSubscription>> event_subscriptions;
    std::atomic<bool> subscription_sync_in_flight { false };
    std::atomic<std::uint64_t> subscription_generation { 0 };

    ProjectionLive() = default;
    ProjectionLive(ProjectionLive const&) = delete;
    ProjectionLive& operator=(ProjectionLive const&) = delete;
    // Waits for a subscription sync still running on the blocking pool, then
    // stops every reader thread and waits for it, so no thread outlives the
    // event sink it writes to.
    ~ProjectionLive();

    // Called once a sync's job is done with this state.
    void end_subscription_sync();
    std::mutex sync_lock;
    std::condition_variable sync_ended;

    // Readers replaced or ended by a sync: stopped, joined at destruction.
    std::mutex retired_lock;
    std::vector<std::thread> retired;
    void retire(EventSubscription&& subscription);
};

// $QUILLMERE_MAX_ACTIVE_BOTS as "+"? digits within 64 bits and not 0; else 50.
std::uint64_t max_active_bots();
// Unix milliseconds; 0 before 1970.
std::uint64_t now_ms();
void touch_active(std::deque<std::string>& order, std::string const& id);
std::vector<ProjectionActiveConnection> active_views(ActiveConnections const& connections);

// The ids whose reader currently has its stream open.
std::set<std::string> connected_event_ids(ProjectionLive& live);

}
