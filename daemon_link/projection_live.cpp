/*
 * Handles the teardown and querying of live event subscriptions, each pairing a reader thread with
 * a stop signal. Overwriting or destroying a subscription signals its reader and detaches it,
 * whereas retire signals it and parks the thread for the ProjectionLive destructor to join. That
 * destructor first waits out a subscription sync in flight, then retires whatever the map still
 * holds. The free functions parse the bot limit, keep ids in recency order and build snapshots.
 */
#include "daemon_link/projection_live.h"
#include "common/env.h"

#include <algorithm>
#include <chrono>

namespace quillmere::daemon_link {

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept
{
    if (this != &other) {
        if (stop_sender)
            stop_sender->stop();
        // Moving into a still joinable std::thread would terminate the process, so the old reader
        // is let go first.
        if (reader.joinable())
            reader.detach();
        stop_sender = std::move(other.stop_sender);
        data_dir = std::move(other.data_dir);
        connected = std::move(other.connected);
        generation = other.generation;
        reader = std::move(other.reader);
    }
    return *this;
}

EventSubscription::~EventSubscription()
{
    if (stop_sender)
        stop_sender->stop();
    // Owners that must wait hand the thread to ProjectionLive::retire first.
    if (reader.joinable())
        reader.detach();
}

void ProjectionLive::retire(EventSubscription&& subscription)
{
    if (subscription.stop_sender)
        subscription.stop_sender->stop();
    if (subscription.reader.joinable()) {
        std::lock_guard lock(retired_lock);
        // The moved-from reader is no longer joinable, so the subscription's own destructor won't
        // detach it.
        retired.push_back(std::move(subscription.reader));
    }
}

void ProjectionLive::end_subscription_sync()
{
    // Told under the lock: the destructor takes it back only after this
    // call has let go of it, and nothing of this state is touched after.
    std::lock_guard lock(sync_lock);
    subscription_sync_in_flight.store(false);
    sync_ended.notify_all();
}

ProjectionLive::~ProjectionLive()
{
    {
        std::unique_lock lock(sync_lock);
        sync_ended.wait(lock, [this] { return !subscription_sync_in_flight.load(); });
    }
    event_subscriptions.with([&](auto& map) {
        for (auto& [id, subscription] : map)
            retire(std::move(subscription));
        map.clear();
    });
    // Taken only now because retire locks it too; by this point every reader has been signalled
    // before the first join.
    std::lock_guard lock(retired_lock);
    for (auto& thread : retired)
        if (thread.joinable())
            thread.join();
}

// Unset, empty, non-digit, overflowing or zero text gives 50; "+12" gives 12, but "-3" gives 50.
std::uint64_t max_active_bots()
{
    constexpr std::uint64_t kDefault = 50;
    auto text = common::env_var("QUILLMERE_MAX_ACTIVE_BOTS");
    if (!text)
        return kDefault;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return kDefault;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return kDefault;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently: with a limit
        // ending in 15, a final digit 5 passes and 6 is rejected.
        if (value > (UINT64_MAX - digit) / 10)
            return kDefault;
        value = value * 10 + digit;
    }
    return value == 0 ? kDefault : value;
}

std::uint64_t now_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before the epoch yields 0 instead of wrapping to a huge value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void touch_active(std::deque<std::string>& order, std::string const& id)
{
    // Erasing first keeps each id single and the oldest in front: touching a in a, b, c gives b,
    // c, a.
    std::erase(order, id);
    order.push_back(id);
}

std::vector<ProjectionActiveConnection> active_views(ActiveConnections const& connections)
{
    std::vector<ProjectionActiveConnection> rows;
    // Rows follow the recency order; ids without a connection are skipped.
    for (auto const& id : connections.order)
        if (auto found = connections.connections.find(id); found != connections.connections.end())
            rows.push_back({ id, found->second });
    return rows;
}

std::set<std::string> connected_event_ids(ProjectionLive& live)
{
    std::set<std::string> ids;
    live.event_subscriptions.with([&](auto& map) {
        for (auto const& [id, subscription] : map)
            if (subscription.connected && subscription.connected->load())
                ids.insert(id);
    });
    return ids;
}

}
