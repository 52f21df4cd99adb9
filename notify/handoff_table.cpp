#include "notify/handoff_table.h"

#include "common/text.h"
#include "daemon_link/registry.h"
#include "notify/lifecycle.h"

namespace quillmere::notify::notification_handoff {

namespace {

std::atomic<SteadyClock::time_point (*)()> g_clock { nullptr };

std::mutex g_sampler_lock;
WindowSampler g_sampler;

}

SteadyClock::time_point now()
{
    auto clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : SteadyClock::now();
}

std::optional<MainWindowReading> sample_main_window()
{
    WindowSampler sampler;
    {
        std::lock_guard lock(g_sampler_lock);
        sampler = g_sampler;
    }
    if (!sampler)
        return std::nullopt;
    return sampler();
}

std::uint64_t epoch() { return native_context_epoch().load(); }

Tri tri(std::optional<bool> value) { return value ? (*value ? Tri::True : Tri::False) : Tri::Unknown; }

// The window as an offer's probe reads it: visible unknown when there is no
// window or either query failed.
WindowReading main_window_focus()
{
    auto reading = sample_main_window();
    if (!reading || !reading->focused)
        return {};
    return { reading->visible ? tri(reading->visible) : Tri::Unknown, tri(reading->focused) };
}

// The native focus a context is measured against: unknown when there is no
// window or a query failed; a hidden window has none.
Tri native_focus()
{
    auto reading = sample_main_window();
    if (!reading || !reading->visible || !reading->focused)
        return Tri::Unknown;
    return *reading->visible ? tri(reading->focused) : Tri::False;
}

State& state()
{
    static State shared;
    return shared;
}

bool same_consumer(Consumer const& a, Consumer const& b)
{
    return a.generation == b.generation && a.data_dir == b.data_dir && a.classes == b.classes
        && a.connected == b.connected && a.worker_running == b.worker_running;
}

bool fresh(SteadyClock::time_point beat, SteadyClock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::seconds>(at - beat) < kLease;
}

bool live(Consumer const& consumer, SteadyClock::time_point at)
{
    return fresh(consumer.last_heartbeat, at) && *consumer.connected && *consumer.worker_running;
}

// Under the state lock.
bool worker_should_continue(std::map<std::string, Consumer> const& table, std::string const& orvik_id,
                            Consumer const& me)
{
    auto found = table.find(orvik_id);
    if (found != table.end() && same_consumer(found->second, me) && live(found->second, now()))
        return true;
    *me.worker_running = false;
    return false;
}

// Outside the lock: the window is asked when told to or when the entry
// carries a context; the peer only when told to.
PendingObservation observe(PendingRead const& read, bool ask_window, bool ask_peer)
{
    PendingObservation seen;
    auto before = epoch();
    if ((ask_window || read.has_context) && read.window_probe && *read.window_probe)
        seen.probed = (*read.window_probe)();
    if (ask_peer && read.peer)
        seen.peer_current = read.peer->is_current() ? Tri::True : Tri::False;
    seen.epoch_after = epoch();
    seen.epoch_stable = before == seen.epoch_after;
    seen.has_context = read.has_context;
    seen.sequence = read.sequence;
    seen.native_epoch = read.native_epoch;
    seen.instance = read.instance;
    seen.window_probe = read.window_probe;
    seen.peer = read.peer;
    seen.context_visible = read.context_visible;
    seen.context_focused = read.context_focused;
    return seen;
}

// The entry is the one observed, unchanged in what the observation read.
bool as_observed(Pending const& entry, PendingObservation const& seen)
{
    return entry.instance == seen.instance && entry.window_probe == seen.window_probe && entry.peer == seen.peer
        && entry.context.has_value() == seen.has_context
        && (!entry.context
            || (entry.context->sequence == seen.sequence && entry.context->native_epoch == seen.native_epoch))
        && entry.context_visible == seen.context_visible && entry.context_focused == seen.context_focused;
}

// The window and the epoch are still those the context was accepted under.
bool window_as_accepted(PendingObservation const& seen)
{
    return seen.epoch_stable && epoch() == seen.epoch_after && seen.context_visible != Tri::Unknown
        && seen.context_visible == seen.probed.visible && seen.context_focused == seen.probed.focused;
}

// Under the state lock: the offer may still be decided.
bool valid_locked(State const& shared, Pending const& entry, PendingObservation const& seen, SteadyClock::time_point at)
{
    if (!as_observed(entry, seen) || at >= entry.deadline)
        return false;
    if (entry.context && (!window_as_accepted(seen) || epoch() != entry.context->native_epoch))
        return false;
    auto consumer = shared.consumers.find(entry.offer.scope.orvik_id);
    return consumer != shared.consumers.end() && consumer->second.generation == entry.offer.generation
        && live(consumer->second, at) && consumer->second.worker_running == entry.worker_running && consumer->second.scope
        && *consumer->second.scope == entry.offer.scope;
}

bool context_matches_observed(Pending const& entry, Guard const& guard, PendingObservation const& seen)
{
    return as_observed(entry, seen) && window_as_accepted(seen) && entry.offer.generation == guard.generation
        && entry.context && entry.context->sequence == guard.context_revision
        && epoch() == entry.context->native_epoch;
}

std::optional<PendingRead> pending_read(std::string const& delivery_id, std::string const& generation)
{
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(delivery_id);
    if (found == shared.pending.end() || found->second.offer.generation != generation)
        return std::nullopt;
    return PendingRead(found->second);
}

// Under the state lock: the last step of every finish. Removes the observed
// entry and sends `outcome` when it is still valid, else "unavailable";
// true when `outcome` reached a waiting worker.
bool finish_observed(State& shared, std::string const& delivery_id, std::string const& generation,
                     Outcome const& outcome, PendingObservation const& seen)
{
    auto found = shared.pending.find(delivery_id);
    if (found == shared.pending.end() || found->second.offer.generation != generation
        || !as_observed(found->second, seen))
        return false;
    Pending removed = std::move(found->second);
    shared.pending.erase(found);
    bool valid = seen.peer_current == Tri::True && valid_locked(shared, removed, seen, now());
    if (!valid) {
        removed.outcome_sender->send(Outcome::unavailable());
        return false;
    }
    return removed.outcome_sender->send(outcome);
}

// Under the state lock: removes the entry only when it is that very offer.
void remove_pending_instance(State& shared, std::string const& delivery_id, std::shared_ptr<int const> const& instance)
{
    auto found = shared.pending.find(delivery_id);
    if (found == shared.pending.end() || found->second.instance != instance)
        return;
    auto sender = found->second.outcome_sender;
    shared.pending.erase(found);
    sender->close();
}

std::string path_text(fs::path const& path) { return common::replace_invalid_utf8(path.native()); }

std::optional<daemon_link::RegistryRecord> registry_record(std::string const& orvik_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    return record ? std::optional(std::move(*record)) : std::nullopt;
}

bool registry_scope_matches(RuntimeScope const& scope, std::optional<daemon_link::RegistryRecord> const& record)
{
    return record && !record->is_archived() && record->orvik_id == scope.orvik_id && record->data_dir
        && path_text(*record->data_dir) == scope.data_root;
}

bool scope_still_registered(RuntimeScope const& scope)
{
    return registry_scope_matches(scope, registry_record(scope.orvik_id));
}

void set_main_window_sampler(WindowSampler sampler)
{
    std::lock_guard lock(g_sampler_lock);
    g_sampler = std::move(sampler);
}

namespace testing {

void set_clock(SteadyClock::time_point (*clock)())
{
    g_clock = clock;
}

}

}
