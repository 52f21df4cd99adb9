#include "notify/handoff.h"

#include "common/text.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"
#include "notify/wire/framing.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::notify::notification_handoff {

namespace fs = std::filesystem;
using common::Json;
using SteadyClock = std::chrono::steady_clock;
using probe::Stage;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxBeats = 128;
constexpr std::size_t kMaxGenerationBytes = 128;
constexpr std::size_t kMaxClasses = 16;
constexpr std::size_t kMaxPending = 256;
constexpr auto kLineLimit = 2s;
constexpr auto kLease = 15s;
constexpr std::uint64_t kMaxOfferMs = 2'000;
// The largest integer a page's number keeps exactly.
constexpr std::uint64_t kMaxSequence = 9'007'199'254'740'991ull;

std::atomic<SteadyClock::time_point (*)()> g_clock { nullptr };
std::atomic<std::int64_t> g_policy_read_limit_ms { kCorePolicyReadLimit.count() };

SteadyClock::time_point now()
{
    auto clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : SteadyClock::now();
}

std::uint64_t epoch() { return native_context_epoch().load(); }

enum class Tri : std::uint8_t { False, True, Unknown };

Tri tri(std::optional<bool> value) { return value ? (*value ? Tri::True : Tri::False) : Tri::Unknown; }

struct WindowReading {
    Tri visible { Tri::Unknown };
    Tri focused { Tri::Unknown };
};
using WindowProbe = std::function<WindowReading()>;

std::mutex g_sampler_lock;
WindowSampler g_sampler;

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

// The window as an offer's probe reads it: visible unknown when there is no
// window or either query failed.
WindowReading probe_main_window()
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
    Flag running;
};

struct Pending {
    Offer offer;
    std::optional<handoff::ContextUpdate> context;
    std::optional<Json> core_policy;
    SteadyClock::time_point deadline;
    std::shared_ptr<int const> instance;
    Flag running;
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

State& state()
{
    static State shared;
    return shared;
}

bool same_consumer(Consumer const& a, Consumer const& b)
{
    return a.generation == b.generation && a.data_dir == b.data_dir && a.classes == b.classes
        && a.connected == b.connected && a.running == b.running;
}

bool fresh(SteadyClock::time_point beat, SteadyClock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::seconds>(at - beat) < kLease;
}

bool live(Consumer const& consumer, SteadyClock::time_point at)
{
    return fresh(consumer.last_heartbeat, at) && *consumer.connected && *consumer.running;
}

// Under the state lock.
bool worker_should_continue(std::map<std::string, Consumer> const& table, std::string const& orvik_id,
                            Consumer const& me)
{
    auto found = table.find(orvik_id);
    if (found != table.end() && same_consumer(found->second, me) && live(found->second, now()))
        return true;
    *me.running = false;
    return false;
}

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
        && live(consumer->second, at) && consumer->second.running == entry.running && consumer->second.scope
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

std::string path_text(fs::path const& path) { return common::replace_invalid_utf8(path.native()); }

bool core_policy_current(PendingRead const& read)
{
    if (!read.core_policy)
        return false;
    auto fresh_policy = read_core_policy(read.scope, read.origin);
    return fresh_policy && *fresh_policy == *read.core_policy;
}

bool admission_available()
{
    auto root = gateway::canonical_mutation_runtime_root();
    return root && gateway::ensure_mutation_admission_available_at_root(*root);
}

std::optional<daemon_link::RegistryRecord> registry_record(std::string const& orvik_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    return record ? std::optional(std::move(*record)) : std::nullopt;
}

// The reason the desktop itself draws from an accepted context.
std::string expected_reason(handoff::DecisionContext const& context)
{
    if (context.permission != "granted")
        return "unavailable";
    if (context.push)
        return "present";
    auto const& reason = context.reason;
    if (reason == "muted" || reason == "muted_room")
        return "muted";
    if (reason == "on_screen" || reason == "grouped")
        return reason;
    if (reason == "category_off" || reason == "not_a_mention" || reason == "active_elsewhere")
        return "intensity";
    return "unavailable";
}

int detail_rank(std::string_view level)
{
    return level == "rich" ? 2 : level == "compact" ? 1 : 0;
}

class VerifiedOrdinaryPeer final : public CurrentPeer {
public:
    explicit VerifiedOrdinaryPeer(VerifiedPeer peer) : m_peer(std::move(peer)) {}
    bool is_current() const override { return m_peer.is_current(); }

private:
    VerifiedPeer m_peer;
};


class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { ::close(m_fd); }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool send_request(int fd, Json const& request) { return wire::send_record(fd, request, kLineLimit); }

std::optional<handoff::Response> frame(LineReader& reader) { return wire::read_response(reader, kLineLimit); }

bool presenter_ready() { return bundled() && delegate_ready() && os_authorization_granted().load(); }

enum class Turn { Next, Release, End };

// One connection to the orvik's daemon; true only when the closing release
// line was written.
bool connect(std::string const& orvik_id, fs::path const& data_root, Consumer const& snapshot)
{
    probe::emit(Stage::Connect);
    if (!presenter_ready()) {
        probe::emit(Stage::PresenterUnavailable);
        return false;
    }
    auto endpoint = notification_endpoint(data_root);
    auto guard = NativeEndpointGuard::open(data_root, endpoint, false);
    if (!guard || !guard->validate_socket())
        return false;
    auto fd = connect_unix(endpoint, kLineLimit);
    if (!fd)
        return false;
    Socket socket(*fd);
    if (!guard->revalidate())
        return false;
    probe::emit(Stage::TransportConnected);
    auto verified = verify_daemon_peer(socket.fd());
    if (!verified)
        return false;
    std::shared_ptr<CurrentPeer const> peer = std::make_shared<VerifiedOrdinaryPeer>(std::move(*verified));
    auto window_probe = std::make_shared<WindowProbe const>(probe_main_window);
    probe::emit(Stage::PeerVerified);

    LineReader reader(socket.fd());
    if (!send_request(socket.fd(), handoff::hello()))
        return false;
    auto ready = frame(reader);
    if (!ready || ready->status != "ready" || ready->version != 1 || ready->scope.orvik_id != orvik_id
        || ready->scope.data_root != path_text(data_root) || ready->scope.daemon_boot.empty() || !peer->is_current())
        return false;
    RuntimeScope const scope = ready->scope;
    probe::emit(Stage::HelloReady);

    auto const& generation = snapshot.generation;
    if (!send_request(socket.fd(), handoff::register_request(scope, generation, snapshot.classes)))
        return false;
    auto registered = frame(reader);
    if (!registered || registered->status != "registered" || registered->lease.scope != scope
        || registered->lease.generation != generation || registered->lease.classes != snapshot.classes)
        return false;
    {
        auto& shared = state();
        std::lock_guard lock(shared.lock);
        auto found = shared.consumers.find(orvik_id);
        if (found == shared.consumers.end() || !same_consumer(found->second, snapshot))
            return false;
        found->second.scope = scope;
    }
    probe::emit(Stage::Registered);
    auto last_renewal = now();

    auto release = [&] { return send_request(socket.fd(), handoff::scoped_request("release", scope, generation)); };

    // One offer: policy, pending entry, the page's decision or the deadline,
    // the outcome reported.
    auto hold_offer = [&](Offer offer, SteadyClock::time_point next_sent) -> Turn {
        probe::emit(Stage::OfferReceived);
        if (offer.scope != scope || offer.generation != generation || offer.remaining_ms > kMaxOfferMs)
            return Turn::Release;
        if (offer.remaining_ms == 0)
            return Turn::End;
        auto deadline = next_sent + std::chrono::milliseconds(offer.remaining_ms);
        auto policy = read_core_policy(scope, offer.origin);
        auto channel = std::make_shared<OneShot>();
        auto instance = std::make_shared<int const>(0);
        auto delivery_id = offer.delivery_id;
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (shared.pending.size() >= kMaxPending)
                return Turn::End;
            auto [at, inserted] = shared.pending.try_emplace(delivery_id);
            if (!inserted)
                at->second.outcome_sender->close();
            at->second = Pending { .offer = std::move(offer),
                                   .context = std::nullopt,
                                   .core_policy = std::move(policy),
                                   .deadline = deadline,
                                   .instance = instance,
                                   .running = snapshot.running,
                                   .window_probe = window_probe,
                                   .peer = peer,
                                   .outcome_sender = channel };
        }
        Outcome outcome;
        {
            PendingRemoval removal(delivery_id, instance);
            std::unique_lock wait(channel->lock);
            auto left = deadline - now();
            bool settled = channel->changed.wait_for(wait, left > SteadyClock::duration::zero() ? left : SteadyClock::duration::zero(),
                                                     [&] { return channel->value || channel->closed; });
            if (channel->value)
                outcome = *channel->value;
            else if (!settled)
                probe::emit(Stage::OfferTimedOut);
            // A decision arriving from now on finds no one waiting.
            channel->closed = true;
        }
        static constexpr Stage kStages[] = { Stage::CompleteSubmitted, Stage::CompleteSuppressed,
                                             Stage::CompleteUnavailable };
        probe::emit(kStages[static_cast<int>(outcome.kind)]);
        if (!peer->is_current())
            return Turn::Release;
        if (!send_request(socket.fd(), handoff::complete_request(scope, generation, delivery_id, outcome)))
            return Turn::End;
        auto answer = frame(reader);
        if (!answer)
            return Turn::End;
        return answer->status == "accepted" || answer->status == "rejected" ? Turn::Next : Turn::Release;
    };

    for (;;) {
        if (!peer->is_current())
            return release();
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (!worker_should_continue(shared.consumers, orvik_id, snapshot))
                return release();
        }
        if (std::chrono::duration_cast<std::chrono::seconds>(now() - last_renewal) >= kLease) {
            if (!send_request(socket.fd(), handoff::scoped_request("renew", scope, generation)))
                return false;
            auto renewed = frame(reader);
            if (!renewed)
                return false;
            if (renewed->status != "accepted") {
                probe::emit(Stage::RenewRejected);
                return release();
            }
            probe::emit(Stage::Renewed);
            last_renewal = now();
        }
        auto next_sent = now();
        if (!send_request(socket.fd(), handoff::scoped_request("next", scope, generation)))
            return false;
        auto next = frame(reader);
        if (!next)
            return false;
        if (next->status == "idle")
            continue;
        if (next->status != "offer")
            return release();
        auto turn = hold_offer(std::move(next->offer), next_sent);
        if (turn == Turn::End)
            return false;
        if (turn == Turn::Release)
            return release();
    }
}

void handoff_worker(std::string orvik_id, fs::path data_root, Consumer snapshot)
{
    for (;;) {
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (!worker_should_continue(shared.consumers, orvik_id, snapshot)) {
                probe::emit(Stage::ConsumerExpired);
                return;
            }
        }
        (void)connect(orvik_id, data_root, snapshot);
        probe::emit(Stage::Disconnected);
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (auto found = shared.consumers.find(orvik_id);
                found != shared.consumers.end() && same_consumer(found->second, snapshot))
                found->second.scope.reset();
        }
        std::this_thread::sleep_for(1s);
    }
}


Json coverage_of(State const& shared, SteadyClock::time_point at)
{
    Json covered = Json::array();
    for (auto const& [id, consumer] : shared.consumers)
        if (consumer.scope && live(consumer, at))
            covered.push_back(Json { { "scope", handoff::to_json(*consumer.scope) },
                                     { "generation", consumer.generation },
                                     { "classes", consumer.classes } });
    return covered;
}

Json empty_poll(Json focused)
{
    return Json { { "native_epoch", epoch() },
                  { "native_focused", std::move(focused) },
                  { "actionable", true },
                  { "covered", Json::array() },
                  { "offers", Json::array() } };
}

// The registry as the poll reads it: at most once per pass, at the first
// heartbeat that needs a record, and shared by every heartbeat of the pass.
// The registry is replaced whole when it changes, so while the file's
// identity, size and change times stay the same the last parse is reused.
class PassRegistry {
public:
    daemon_link::RegistryRecord const* record(std::string const& orvik_id)
    {
        if (!m_looked) {
            m_looked = true;
            m_file = current();
        }
        if (m_file)
            for (auto const& record : m_file->orviks)
                if (record.orvik_id && *record.orvik_id == orvik_id)
                    return &record;
        return nullptr;
    }

private:
    struct Stamp {
        dev_t device { 0 };
        ino_t inode { 0 };
        off_t size { 0 };
        timespec modified {};
        timespec changed {};
        bool operator==(Stamp const& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
                && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
        }
    };
    struct Kept {
        fs::path root;
        Stamp stamp;
        std::shared_ptr<daemon_link::RegistryFile const> file;
    };

    static std::optional<Stamp> stamp_of(fs::path const& path)
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return std::nullopt;
        return Stamp { info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
    }

    // Only the poll (main thread) reads through here.
    static std::shared_ptr<daemon_link::RegistryFile const> current()
    {
        static std::optional<Kept> kept;
        auto root = daemon_link::orvik_root_dir();
        auto before = stamp_of(root / "orviks.json");
        if (kept && before && kept->root == root && kept->stamp == *before)
            return kept->file;
        kept.reset();
        auto read = daemon_link::read_registry(root);
        if (!read || !*read)
            return nullptr;
        auto file = std::make_shared<daemon_link::RegistryFile const>(std::move(**read));
        // Kept only when the file did not change while it was read.
        if (auto after = stamp_of(root / "orviks.json"); before && after && *before == *after)
            kept = Kept { root, *after, file };
        return file;
    }

    bool m_looked { false };
    std::shared_ptr<daemon_link::RegistryFile const> m_file;
};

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

Json poll(std::vector<Heartbeat> const& beats, daemon_link::ProjectionLive& live_state)
{
    auto pass = probe::PollProbe::start(beats.size());
    if (!admission_available()) {
        probe::emit(Stage::AdmissionUnavailable);
        shutdown();
        return empty_poll(nullptr);
    }

    auto& shared = state();
    std::vector<std::pair<std::string, Consumer>> started;
    std::vector<std::pair<std::string, PendingRead>> reads;
    {
        std::lock_guard lock(shared.lock);
        auto at = now();
        std::set<std::string> accepted;
        PassRegistry registry;
        live_state.event_subscriptions.with([&](auto& subscriptions) {
            auto connected = [&](std::string const& orvik_id) -> daemon_link::EventSubscription const* {
                auto found = subscriptions.find(orvik_id);
                return found != subscriptions.end() && found->second.connected && *found->second.connected
                    ? &found->second
                    : nullptr;
            };
            bool granted = os_authorization_granted().load();
            std::size_t taken = 0;
            for (auto const& beat : beats) {
                if (taken == kMaxBeats)
                    break;
                // Heartbeats of orviks without a live event stream are passed
                // over and do not count.
                if (!connected(beat.orvik_id))
                    continue;
                ++taken;
                if (!granted || beat.generation.empty() || beat.generation.size() > kMaxGenerationBytes
                    || beat.classes.empty() || beat.classes.size() > kMaxClasses)
                    continue;
                auto const* subscription = connected(beat.orvik_id);
                pass.qualified();
                auto const* record = registry.record(beat.orvik_id);
                if (!record) {
                    pass.record_failure();
                    continue;
                }
                if (!record->data_dir || !subscription->data_dir || *record->data_dir != *subscription->data_dir
                    || record->is_archived())
                    continue;
                accepted.insert(beat.orvik_id);
                auto found = shared.consumers.find(beat.orvik_id);
                if (found != shared.consumers.end()) {
                    auto& held = found->second;
                    if (held.generation == beat.generation && held.classes == beat.classes
                        && held.data_dir == *record->data_dir && held.connected == subscription->connected
                        && *held.running) {
                        held.last_heartbeat = at;
                        continue;
                    }
                }
                Consumer made { beat.generation, beat.classes, *record->data_dir, std::nullopt, at,
                                subscription->connected, std::make_shared<std::atomic<bool>>(true) };
                shared.consumers.insert_or_assign(beat.orvik_id, made);
                started.emplace_back(beat.orvik_id, std::move(made));
            }
        });
        std::erase_if(shared.consumers, [&](auto const& item) { return !accepted.contains(item.first); });
        reads.reserve(shared.pending.size());
        for (auto const& [delivery_id, entry] : shared.pending)
            reads.emplace_back(delivery_id, PendingRead(entry));
    }
    for (auto& [orvik_id, consumer] : started)
        std::thread(handoff_worker, orvik_id, consumer.data_dir, consumer).detach();

    std::vector<std::pair<std::string, PendingObservation>> seen;
    seen.reserve(reads.size());
    for (auto const& [delivery_id, read] : reads)
        seen.emplace_back(delivery_id, observe(read, false, false));

    Json answer = empty_poll(nullptr);
    bool none_pending = true;
    {
        std::lock_guard lock(shared.lock);
        auto at = now();
        std::set<std::string> valid;
        std::vector<std::shared_ptr<OneShot>> stale;
        for (auto const& [delivery_id, observation] : seen) {
            auto found = shared.pending.find(delivery_id);
            if (found == shared.pending.end() || !as_observed(found->second, observation))
                continue;
            if (valid_locked(shared, found->second, observation, at)) {
                valid.insert(delivery_id);
                continue;
            }
            stale.push_back(found->second.outcome_sender);
            shared.pending.erase(found);
        }
        for (auto& sender : stale)
            sender->send(Outcome::unavailable());
        answer["covered"] = coverage_of(shared, at);
        auto& offers = answer["offers"];
        for (auto& [delivery_id, entry] : shared.pending) {
            if (!valid.contains(delivery_id) || entry.offered || entry.deadline <= at)
                continue;
            entry.offered = true;
            probe::emit(Stage::OfferTaken);
            auto copy = entry.offer;
            copy.remaining_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(entry.deadline - at).count());
            offers.push_back(handoff::to_json(copy));
        }
        none_pending = shared.pending.empty();
    }

    auto first = epoch();
    Json focused = nullptr;
    if (!none_pending) {
        auto reading = sample_main_window();
        bool clean = reading && reading->visible && reading->focused;
        auto second = epoch();
        if (clean && second == first)
            focused = *reading->visible && *reading->focused;
        first = second;
    }
    answer["native_epoch"] = first;
    answer["native_focused"] = std::move(focused);
    return answer;
}

bool update_context(handoff::ContextUpdate const& update)
{
    auto reject = [](Stage reason) {
        probe::emit(reason);
        probe::emit(Stage::ContextRejected);
        return false;
    };
    auto read = pending_read(update.delivery_id, update.generation);
    if (!read)
        return reject(Stage::ContextPendingMissing);
    auto focus = native_focus();
    if (!registry_scope_matches(update.scope, registry_record(update.scope.orvik_id)))
        return reject(Stage::ContextRegistryMismatch);
    auto seen = observe(*read, true, false);

    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto current = epoch();
    auto at = now();
    auto consumer = shared.consumers.find(update.scope.orvik_id);
    if (consumer == shared.consumers.end())
        return reject(Stage::ContextConsumerMissing);
    if (consumer->second.generation != update.generation || !live(consumer->second, at))
        return reject(Stage::ContextConsumerNotCurrent);
    if (!consumer->second.scope || *consumer->second.scope != update.scope)
        return reject(Stage::ContextConsumerScopeMismatch);
    auto found = shared.pending.find(update.delivery_id);
    if (found == shared.pending.end())
        return reject(Stage::ContextPendingMissing);
    auto& entry = found->second;
    if (entry.instance != seen.instance || entry.window_probe != seen.window_probe || entry.peer != seen.peer)
        return reject(Stage::ContextPendingReplaced);
    if (entry.running != consumer->second.running)
        return reject(Stage::ContextConsumerNotCurrent);
    if (!seen.epoch_stable || current != seen.epoch_after)
        return reject(Stage::ContextObservationChanged);
    if (update.sequence < 1 || update.sequence > kMaxSequence)
        return reject(Stage::ContextSequenceInvalid);
    if (update.native_epoch != current)
        return reject(Stage::ContextEpochMismatch);
    if (focus == Tri::Unknown)
        return reject(Stage::ContextNativeFocusUnavailable);
    if ((focus == Tri::True) != update.snapshot.focused)
        return reject(update.snapshot.focused ? Stage::ContextRendererFocusedNativeUnfocused
                                              : Stage::ContextRendererUnfocusedNativeFocused);
    if (entry.offer.scope != update.scope)
        return reject(Stage::ContextOfferScopeMismatch);
    if (entry.offer.generation != update.generation)
        return reject(Stage::ContextOfferGenerationMismatch);
    if (at >= entry.deadline)
        return reject(Stage::ContextDeadlineExpired);
    if (entry.context) {
        if (update.sequence < entry.context->sequence)
            return reject(Stage::ContextSequenceRegressed);
        if (update.sequence == entry.context->sequence) {
            if (entry.context->native_epoch != current || !(entry.context->snapshot == update.snapshot))
                return reject(Stage::ContextSequenceContentChanged);
            probe::emit(Stage::ContextAccepted);
            return true;
        }
    }
    if (seen.probed.visible == Tri::Unknown)
        return reject(Stage::ContextPendingWindowUnavailable);
    if (seen.probed.visible == Tri::True && seen.probed.focused != focus)
        return reject(focus == Tri::True ? Stage::ContextPendingRendererFocusedNativeUnfocused
                                         : Stage::ContextPendingRendererUnfocusedNativeFocused);
    if (seen.probed.visible == Tri::False && focus != Tri::False)
        return reject(Stage::ContextPendingRendererFocusedNativeUnfocused);
    entry.context_visible = seen.probed.visible;
    entry.context_focused = seen.probed.focused;
    entry.context = update;
    probe::emit(Stage::ContextAccepted);
    return true;
}

std::optional<Offer> offer(std::string const& delivery_id, std::string const& generation)
{
    auto read = pending_read(delivery_id, generation);
    if (!read)
        return std::nullopt;
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(delivery_id);
    if (found == shared.pending.end() || found->second.offer.generation != generation
        || seen.peer_current != Tri::True || !valid_locked(shared, found->second, seen, now()))
        return std::nullopt;
    return found->second.offer;
}

bool guard_valid(Guard const& guard)
{
    auto read = pending_read(guard.delivery_id, guard.generation);
    if (!read || !core_policy_current(*read) || !admission_available())
        return false;
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(guard.delivery_id);
    return found != shared.pending.end() && context_matches_observed(found->second, guard, seen)
        && seen.peer_current == Tri::True && valid_locked(shared, found->second, seen, now());
}

bool suggestion_matches(Guard const& guard, std::string const& reason)
{
    auto read = pending_read(guard.delivery_id, guard.generation);
    if (!read)
        return false;
    auto seen = observe(*read, false, false);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(guard.delivery_id);
    return found != shared.pending.end() && context_matches_observed(found->second, guard, seen)
        && expected_reason(found->second.context->snapshot) == reason;
}

bool finish(std::string const& delivery_id, std::string const& generation, Outcome const& outcome)
{
    auto read = pending_read(delivery_id, generation);
    if (!read)
        return false;
    bool matches = scope_still_registered(read->scope);
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    bool handed = finish_observed(shared, delivery_id, generation, matches ? outcome : Outcome::unavailable(), seen);
    return matches && handed;
}

bool finish_guard(Guard const& guard, Outcome const& outcome)
{
    auto read = pending_read(guard.delivery_id, guard.generation);
    if (!read)
        return false;
    bool claim = core_policy_current(*read) && scope_still_registered(read->scope);
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(guard.delivery_id);
    bool chosen = claim && found != shared.pending.end() && context_matches_observed(found->second, guard, seen);
    bool handed = finish_observed(shared, guard.delivery_id, guard.generation,
                                  chosen ? outcome : Outcome::unavailable(), seen);
    return chosen && handed;
}

Json policy_target(handoff::HumanOrigin const& origin)
{
    Json target = Json::object();
    auto kind = common::string_at(origin, "kind");
    if (kind && (*kind == "new_message" || *kind == "pairing_decision"))
        if (auto contact = common::string_at(origin, "contact_id"))
            target["contact_id"] = *contact;
    return target;
}

std::optional<Json> read_core_policy(RuntimeScope const& scope, handoff::HumanOrigin const& origin)
{
    auto record = registry_record(scope.orvik_id);
    if (!registry_scope_matches(scope, record))
        return std::nullopt;
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get",
                                            common::dump_json(policy_target(origin)),
                                            std::chrono::milliseconds(g_policy_read_limit_ms.load()));
    if (!answer)
        return std::nullopt;
    Json const& data = answer->is_object() && answer->contains("data") ? (*answer)["data"] : *answer;
    if (!data.is_object() || !data.contains("policy") || !data["effective_detail_level"].is_string())
        return std::nullopt;
    Json policy = Json::object();
    for (auto key : { "policy", "sound", "keywords", "quiet_hours", "emergency_keywords", "exception_contacts",
                      "effective_detail_level" })
        policy[key] = data.contains(key) ? data[key] : Json();
    return policy;
}

std::string private_summary(Offer const& offer)
{
    auto kind = common::string_at(offer.origin, "kind").value_or("unknown");
    if (kind == "new_message" || kind == "group_message") {
        auto const* count = offer.push.is_object() && offer.push.contains("params") && offer.push["params"].is_object()
                                && offer.push["params"].contains("merged_count")
            ? &offer.push["params"]["merged_count"]
            : nullptr;
        // Any integer above 1 counts; fractions, texts and the rest do not.
        if (count && count->is_number_unsigned() && count->get<std::uint64_t>() > 1)
            return std::to_string(count->get<std::uint64_t>()) + " new messages";
        if (count && count->is_number_integer() && !count->is_number_unsigned() && count->get<std::int64_t>() > 1)
            return std::to_string(count->get<std::int64_t>()) + " new messages";
        return "1 new message";
    }
    if (kind == "friend_request")
        return "1 new contact request";
    if (kind == "pairing_decision")
        return "1 connection request update";
    if (kind == "owner_order" || kind == "owner_terminal" || kind == "owner_digest")
        return "1 task waiting";
    if (kind == "unread_summary")
        return "Updates waiting in Chats";
    return "1 alert";
}

std::expected<std::optional<Texts>, std::string> compose(Offer const& offer, Decision const& decision)
{
    auto record = daemon_link::record_for_orvik(offer.scope.orvik_id);
    if (!record)
        return std::unexpected(record.error());
    if (!record->data_dir || path_text(*record->data_dir) != offer.scope.data_root)
        return std::optional<Texts>();
    std::string effective = "private";
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get",
                                            common::dump_json(policy_target(offer.origin)), 500ms);
    if (answer) {
        Json const* level = nullptr;
        if (answer->is_object() && (*answer)["data"].is_object() && (*answer)["data"].contains("effective_detail_level"))
            level = &(*answer)["data"]["effective_detail_level"];
        else if (answer->is_object() && answer->contains("effective_detail_level"))
            level = &(*answer)["effective_detail_level"];
        if (level && level->is_string())
            effective = level->get<std::string>();
    }
    if (!guard_valid(decision.guard))
        return std::optional<Texts>();
    auto summary = private_summary(offer);
    if ((effective == "compact" || effective == "rich") && detail_rank(effective) >= detail_rank(decision.detail_level))
        return std::optional(Texts { decision.title, decision.subtitle, decision.body });
    if (effective == "compact")
        return std::optional(Texts { decision.title, "", summary });
    return std::optional(Texts { kNotificationAppName, "", summary });
}

std::expected<Json, std::string> decide(Decision const& decision,
                                        std::function<bool(Texts const&, Offer const&)> const& post)
{
    auto const& guard = decision.guard;
    probe::emit(Stage::Decide);
    auto refused = Json { { "submitted", false }, { "recordable", false }, { "scope", nullptr },
                          { "generation", guard.generation } };
    auto pending = offer(guard.delivery_id, guard.generation);
    if (!pending) {
        probe::emit(Stage::DecideMissingOffer);
        return refused;
    }
    Outcome outcome;
    bool submitted = false;
    if (decision.reason != "unavailable") {
        if (!guard_valid(guard)) {
            probe::emit(Stage::DecideGuardRejected);
            finish(guard.delivery_id, guard.generation, Outcome::unavailable());
            return refused;
        }
        if (!suggestion_matches(guard, decision.reason)) {
            probe::emit(Stage::DecideSuggestionRejected);
            finish(guard.delivery_id, guard.generation, Outcome::unavailable());
            return refused;
        }
        if (decision.reason == "present") {
            auto texts = compose(*pending, decision);
            if (!texts)
                return std::unexpected(texts.error());
            if (*texts && post(**texts, *pending)) {
                submitted = true;
                outcome.kind = Outcome::Kind::Submitted;
            }
        } else if (guard_valid(guard)) {
            outcome.kind = Outcome::Kind::Suppressed;
            outcome.reason = decision.reason == "grouped" ? "grouped_into_submitted" : decision.reason;
            outcome.policy_revision = guard.generation + ":" + std::to_string(guard.context_revision);
        }
    }
    bool handed = finish_guard(guard, outcome);
    probe::emit(handed ? Stage::Recordable : Stage::NotRecordable);
    return Json { { "submitted", submitted },
                  { "recordable", submitted && handed },
                  { "scope", handoff::to_json(pending->scope) },
                  { "generation", guard.generation } };
}

void shutdown()
{
    std::vector<std::shared_ptr<OneShot>> senders;
    {
        auto& shared = state();
        std::lock_guard guard(shared.lock);
        for (auto& [id, entry] : shared.pending)
            senders.push_back(entry.outcome_sender);
        shared.pending.clear();
        shared.consumers.clear();
    }
    for (auto& sender : senders)
        sender->close();
}

std::vector<std::string> covered_ids()
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto at = now();
    std::vector<std::string> ids;
    for (auto const& [id, consumer] : shared.consumers)
        if (consumer.scope && live(consumer, at))
            ids.push_back(id);
    return ids;
}

namespace testing {

namespace {

class AlwaysCurrent final : public CurrentPeer {
public:
    bool is_current() const override { return true; }
};

}

std::size_t pending_count()
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    return shared.pending.size();
}

void insert_pending(Offer offer, std::chrono::milliseconds remaining)
{
    static auto const peer = std::make_shared<AlwaysCurrent const>();
    static auto const window = std::make_shared<WindowProbe const>(probe_main_window);
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto consumer = shared.consumers.find(offer.scope.orvik_id);
    auto id = offer.delivery_id;
    shared.pending.insert_or_assign(
        id, Pending { .offer = std::move(offer),
                      .context = std::nullopt,
                      .core_policy = std::nullopt,
                      .deadline = now() + remaining,
                      .instance = std::make_shared<int const>(0),
                      .running = consumer != shared.consumers.end() ? consumer->second.running
                                                                    : std::make_shared<std::atomic<bool>>(false),
                      .window_probe = window,
                      .peer = peer,
                      .outcome_sender = std::make_shared<OneShot>() });
}

void insert_covered_consumer(std::string const& orvik_id, RuntimeScope scope, std::string const& generation,
                             std::vector<std::string> classes, std::shared_ptr<std::atomic<bool>> subscription_connected)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    shared.consumers.insert_or_assign(
        orvik_id, Consumer { generation, std::move(classes), fs::path(scope.data_root), scope, now(),
                             std::move(subscription_connected), std::make_shared<std::atomic<bool>>(true) });
}

void set_clock(SteadyClock::time_point (*clock)())
{
    g_clock = clock;
}

void set_core_policy_read_limit(std::chrono::milliseconds limit) { g_policy_read_limit_ms = limit.count(); }

}

}
