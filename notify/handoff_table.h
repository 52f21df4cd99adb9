#pragma once
// The pending table the handoff's workers fill and the page's queries read:
// the consumers the heartbeats keep, the offers waiting on a decision, and
// what a look at an entry outside the lock saw. One mutex guards it all,
// never held across a socket operation, a wait or a sleep.

#include "notify/handoff.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmere::notify::notification_handoff {

namespace fs = std::filesystem;
using common::Json;
using SteadyClock = std::chrono::steady_clock;

// How long a consumer lives on one heartbeat, and how often a worker renews
// its registration with the daemon.
inline constexpr std::chrono::seconds kLease { 15 };

// The handoff's clock: the steady clock unless a test set its own.
SteadyClock::time_point now();
std::uint64_t epoch();

enum class Tri : std::uint8_t { False, True, Unknown };

Tri tri(std::optional<bool> value);

struct WindowReading {
    Tri visible { Tri::Unknown };
    Tri focused { Tri::Unknown };
};
using WindowProbe = std::function<WindowReading()>;

// The main window's two queries, as the sampler its owner set answers them.
std::optional<MainWindowReading> sample_main_window();
WindowReading main_window_focus();
Tri native_focus();

// Carries one outcome from a decision to the waiting connection. Dropping
// the pending entry without handing anything over closes it; so does the
// worker when its wait ends.
struct OneShot {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Outcome> value;
    bool closed { false };

    // True when the worker was still waiting and takes it.
    bool send(Outcome outcome)
    {
        bool taken = false;
        {
            std::lock_guard guard(lock);
            if (!closed && !value) {
                value = std::move(outcome);
                taken = true;
            }
        }
        changed.notify_all();
        return taken;
    }
    void close()
    {
        {
            std::lock_guard guard(lock);
            closed = true;
        }
        changed.notify_all();
    }
};

using Flag = std::shared_ptr<std::atomic<bool>>;

struct Consumer {
    std::string generation;
    std::vector<std::string> classes;
    fs::path data_dir;
    std::optional<RuntimeScope> scope;
    SteadyClock::time_point last_heartbeat;
    Flag connected;
    Flag worker_running;
};

struct Pending {
    Offer offer;
    std::optional<handoff::ContextUpdate> context;
    std::optional<Json> core_policy;
    SteadyClock::time_point deadline;
    std::shared_ptr<int const> instance;
    Flag worker_running;
    std::shared_ptr<WindowProbe const> window_probe;
    std::shared_ptr<CurrentPeer const> peer;
    std::shared_ptr<OneShot> outcome_sender;
    Tri context_visible { Tri::Unknown };
    Tri context_focused { Tri::Unknown };
    bool offered { false };
};

struct State {
    std::mutex lock;
    std::map<std::string, Consumer> consumers;
    std::map<std::string, Pending> pending;
};

State& state();
bool same_consumer(Consumer const& a, Consumer const& b);
bool fresh(SteadyClock::time_point beat, SteadyClock::time_point at);
bool live(Consumer const& consumer, SteadyClock::time_point at);
// Under the state lock.
bool worker_should_continue(std::map<std::string, Consumer> const& table, std::string const& orvik_id,
                            Consumer const& me);

// What can be looked at of a pending entry outside the lock.
struct PendingRead {
    bool has_context { false };
    std::uint64_t sequence { 0 };
    std::uint64_t native_epoch { 0 };
    RuntimeScope scope;
    Json origin;
    std::optional<Json> core_policy;
    std::shared_ptr<int const> instance;
    std::shared_ptr<WindowProbe const> window_probe;
    std::shared_ptr<CurrentPeer const> peer;
    Tri context_visible { Tri::Unknown };
    Tri context_focused { Tri::Unknown };

    explicit PendingRead(Pending const& entry)
        : has_context(entry.context.has_value())
        , sequence(entry.context ? entry.context->sequence : 0)
        , native_epoch(entry.context ? entry.context->native_epoch : 0)
        , scope(entry.offer.scope)
        , origin(entry.offer.origin)
        , core_policy(entry.core_policy)
        , instance(entry.instance)
        , window_probe(entry.window_probe)
        , peer(entry.peer)
        , context_visible(entry.context_visible)
        , context_focused(entry.context_focused)
    {
    }
};

struct PendingObservation {
    bool has_context { false };
    std::uint64_t sequence { 0 };
    std::uint64_t native_epoch { 0 };
    std::shared_ptr<int const> instance;
    std::shared_ptr<WindowProbe const> window_probe;
    std::shared_ptr<CurrentPeer const> peer;
    std::uint64_t epoch_after { 0 };
    Tri context_visible { Tri::Unknown };
    Tri context_focused { Tri::Unknown };
    WindowReading probed;
    bool epoch_stable { false };
    Tri peer_current { Tri::Unknown };
};

PendingObservation observe(PendingRead const& read, bool ask_window, bool ask_peer);
bool as_observed(Pending const& entry, PendingObservation const& seen);
bool window_as_accepted(PendingObservation const& seen);
bool valid_locked(State const& shared, Pending const& entry, PendingObservation const& seen, SteadyClock::time_point at);
bool context_matches_observed(Pending const& entry, Guard const& guard, PendingObservation const& seen);
std::optional<PendingRead> pending_read(std::string const& delivery_id, std::string const& generation);
bool finish_observed(State& shared, std::string const& delivery_id, std::string const& generation,
                     Outcome const& outcome, PendingObservation const& seen);
void remove_pending_instance(State& shared, std::string const& delivery_id, std::shared_ptr<int const> const& instance);

// A worker's wait on one offer: when it ends, the offer leaves the table if
// it is still that instance.
class PendingRemoval {
public:
    PendingRemoval(std::string delivery_id, std::shared_ptr<int const> instance)
        : m_delivery_id(std::move(delivery_id))
        , m_instance(std::move(instance))
    {
    }
    PendingRemoval(PendingRemoval const&) = delete;
    PendingRemoval& operator=(PendingRemoval const&) = delete;
    ~PendingRemoval()
    {
        auto& shared = state();
        std::lock_guard lock(shared.lock);
        remove_pending_instance(shared, m_delivery_id, m_instance);
    }

private:
    std::string m_delivery_id;
    std::shared_ptr<int const> m_instance;
};

std::string path_text(fs::path const& path);
std::optional<daemon_link::RegistryRecord> registry_record(std::string const& orvik_id);

// The worker behind each new consumer: holds a connection to the orvik's
// daemon on its handoff socket, again after each drop, while the consumer
// lives.
void handoff_worker(std::string orvik_id, fs::path data_root, Consumer snapshot);

}
