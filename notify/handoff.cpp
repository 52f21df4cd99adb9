#include "notify/handoff.h"

#include "common/env.h"
#include "common/text.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"
#include "notify/wire/framing.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quillmere::notify {

namespace probe {

void emit(std::string_view stage, std::vector<std::pair<std::string, std::string>> const& fields,
          std::string_view detail)
{
    auto enabled = common::env_var("QUILLMERE_NOTIFICATION_PROBE");
    if (!enabled || enabled->empty() || *enabled == "0")
        return;
    std::string line = "[notification-probe] ";
    line.append(stage);
    for (auto const& [key, value] : fields)
        line.append(" ").append(key).append("=").append(common::replace_invalid_utf8(value));
    if (!detail.empty())
        line.append(" ").append(common::replace_invalid_utf8(detail));
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
}

}

namespace notification_handoff {

namespace fs = std::filesystem;
using common::Json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxBeats = 128;
constexpr std::size_t kMaxOrvikIdBytes = 128;
constexpr std::size_t kMaxClasses = 16;
constexpr std::size_t kMaxPending = 256;
constexpr auto kLineLimit = 2s;
constexpr auto kLease = 15s;
constexpr std::uint64_t kMaxOfferMs = 2'000;

// Carries one outcome from a decision to the waiting connection. Dropping
// the pending entry without handing anything over closes it.
struct OneShot {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Outcome> value;
    bool closed { false };

    void send(Outcome outcome)
    {
        {
            std::lock_guard guard(lock);
            if (!closed && !value)
                value = std::move(outcome);
        }
        changed.notify_all();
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

struct Consumer {
    std::string generation;
    std::vector<std::string> classes;
    fs::path data_root;
    std::optional<RuntimeScope> scope;
    SteadyClock::time_point last_heartbeat;
    std::shared_ptr<std::atomic<bool>> subscription_connected;
    std::shared_ptr<std::atomic<bool>> worker_running;
};

// The page's context of one offer as the desktop accepted it, with the
// native focus it was accepted under.
struct AcceptedContext {
    std::uint64_t sequence { 0 };
    std::uint64_t native_epoch { 0 };
    bool native_focused { false };
    handoff::DecisionContext snapshot;
};

struct Pending {
    Offer offer;
    SteadyClock::time_point deadline;
    std::shared_ptr<OneShot> channel;
    std::shared_ptr<int> instance;
    std::optional<Json> policy;
    std::optional<AcceptedContext> context;
};

struct State {
    std::mutex lock;
    std::map<std::string, Consumer> consumers;
    std::map<std::string, Pending> pending;
    WindowSampler sampler;
};

State& state()
{
    static State shared;
    return shared;
}

bool same_consumer(Consumer const& entry, Consumer const& snapshot)
{
    return entry.generation == snapshot.generation && entry.data_root == snapshot.data_root
        && entry.classes == snapshot.classes && entry.subscription_connected == snapshot.subscription_connected
        && entry.worker_running == snapshot.worker_running;
}

bool fresh(SteadyClock::time_point beat, SteadyClock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::seconds>(now - beat) < kLease;
}

// Under the state lock.
bool worker_should_continue(std::map<std::string, Consumer> const& table, std::string const& orvik_id,
                            Consumer const& snapshot)
{
    auto found = table.find(orvik_id);
    if (found != table.end() && same_consumer(found->second, snapshot)
        && fresh(found->second.last_heartbeat, SteadyClock::now()) && *snapshot.subscription_connected
        && *snapshot.worker_running)
        return true;
    *snapshot.worker_running = false;
    return false;
}

// Under the state lock: the sampler reads only what the window handler
// keeps.
bool native_focused_now(State const& shared)
{
    if (!shared.sampler)
        return false;
    auto sample = shared.sampler();
    return sample && sample->first && sample->second;
}

bool context_still_matches(State const& shared, Pending const& entry, std::uint64_t revision)
{
    return entry.context && entry.context->sequence == revision
        && entry.context->native_epoch == native_context_epoch().load()
        && entry.context->native_focused == native_focused_now(shared);
}

// The reason the desktop itself draws from an accepted context.
std::string derived_reason(handoff::DecisionContext const& context)
{
    if (context.permission != "granted")
        return "unavailable";
    if (context.push)
        return "present";
    auto const& reason = context.reason;
    if (reason == "muted" || reason == "muted_room")
        return "muted";
    if (reason == "grouped" || reason == "on_screen")
        return reason;
    if (reason == "category_off" || reason == "not_a_mention" || reason == "active_elsewhere")
        return "intensity";
    return "unavailable";
}

// Removes the entry and sends `outcome` to its connection, when it is still
// pending with that generation (and, when given, still that instance).
bool hand_over(std::string const& delivery_id, std::string const& generation,
               std::shared_ptr<int> const& instance, Outcome const& outcome)
{
    std::shared_ptr<OneShot> channel;
    {
        auto& shared = state();
        std::lock_guard guard(shared.lock);
        auto found = shared.pending.find(delivery_id);
        if (found == shared.pending.end() || found->second.offer.generation != generation
            || (instance && found->second.instance != instance))
            return false;
        channel = found->second.channel;
        shared.pending.erase(found);
    }
    channel->send(outcome);
    return true;
}

struct PendingCopy {
    Offer offer;
    std::shared_ptr<int> instance;
    std::optional<Json> policy;
};

std::optional<PendingCopy> pending_copy(std::string const& delivery_id, std::string const& generation)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto found = shared.pending.find(delivery_id);
    if (found == shared.pending.end() || found->second.offer.generation != generation)
        return std::nullopt;
    return PendingCopy { found->second.offer, found->second.instance, found->second.policy };
}

// What the daemon's policy route is asked about for an offer's origin.
Json policy_target(handoff::HumanOrigin const& origin)
{
    Json target = Json::object();
    for (auto key : { "contact_id", "group_id" })
        if (auto value = common::string_at(origin, key))
            target[key] = *value;
    return target;
}

std::string path_text(fs::path const& path) { return common::replace_invalid_utf8(path.native()); }

// ---- the worker's connection ----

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
    probe::emit("connect", { { "orvik_id", orvik_id } });
    if (!presenter_ready()) {
        probe::emit("presenter_unavailable", { { "orvik_id", orvik_id } });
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
    probe::emit("transport_connected", { { "orvik_id", orvik_id } });
    auto verified = verify_daemon_peer(socket.fd());
    if (!verified)
        return false;
    auto const& peer = *verified;
    probe::emit("peer_verified", { { "orvik_id", orvik_id } });

    LineReader reader(socket.fd());
    if (!send_request(socket.fd(), handoff::hello()))
        return false;
    auto ready = frame(reader);
    if (!ready || ready->status != "ready" || ready->version != 1 || ready->scope.orvik_id != orvik_id
        || ready->scope.data_root != path_text(data_root) || ready->scope.daemon_boot.empty() || !peer.is_current())
        return false;
    RuntimeScope const scope = ready->scope;
    probe::emit("hello_ready", { { "orvik_id", orvik_id }, { "daemon_boot", scope.daemon_boot } });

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
    probe::emit("registered", { { "orvik_id", orvik_id }, { "generation", generation } });
    auto last_renewal = SteadyClock::now();

    auto release = [&] { return send_request(socket.fd(), handoff::scoped_request("release", scope, generation)); };

    // One offer: policy, pending entry, the page's decision or the deadline,
    // the outcome reported.
    auto hold_offer = [&](Offer offer, SteadyClock::time_point next_sent) -> Turn {
        probe::emit("offer_received", { { "orvik_id", orvik_id }, { "delivery_id", offer.delivery_id } });
        if (offer.scope != scope || offer.generation != generation || offer.remaining_ms > kMaxOfferMs)
            return Turn::Release;
        if (offer.remaining_ms == 0)
            return Turn::End;
        auto deadline = next_sent + std::chrono::milliseconds(offer.remaining_ms);
        auto policy = read_core_policy(scope, offer.origin);
        auto channel = std::make_shared<OneShot>();
        auto instance = std::make_shared<int>(0);
        auto delivery_id = offer.delivery_id;
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (shared.pending.size() >= kMaxPending)
                return Turn::End;
            auto [at, inserted] = shared.pending.try_emplace(delivery_id);
            if (!inserted)
                at->second.channel->close();
            at->second = Pending { std::move(offer), deadline, channel, instance, std::move(policy), std::nullopt };
        }
        Outcome outcome;
        {
            std::unique_lock wait(channel->lock);
            bool settled = channel->changed.wait_until(wait, deadline, [&] { return channel->value || channel->closed; });
            if (!settled)
                probe::emit("offer_timed_out", { { "delivery_id", delivery_id } });
            else if (channel->value)
                outcome = *channel->value;
        }
        static constexpr char const* kStages[] = { "complete_submitted", "complete_suppressed", "complete_unavailable" };
        probe::emit(kStages[static_cast<int>(outcome.kind)], { { "delivery_id", delivery_id } });
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (auto found = shared.pending.find(delivery_id);
                found != shared.pending.end() && found->second.instance == instance)
                shared.pending.erase(found);
        }
        if (!peer.is_current())
            return Turn::Release;
        if (!send_request(socket.fd(), handoff::complete_request(scope, generation, delivery_id, outcome)))
            return Turn::End;
        auto answer = frame(reader);
        if (!answer)
            return Turn::End;
        return answer->status == "accepted" || answer->status == "rejected" ? Turn::Next : Turn::Release;
    };

    for (;;) {
        if (!peer.is_current())
            return release();
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (!worker_should_continue(shared.consumers, orvik_id, snapshot))
                return release();
        }
        if (std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - last_renewal) >= kLease) {
            if (!send_request(socket.fd(), handoff::scoped_request("renew", scope, generation)))
                return false;
            auto renewed = frame(reader);
            if (!renewed)
                return false;
            if (renewed->status != "accepted") {
                probe::emit("renew_rejected", { { "orvik_id", orvik_id } });
                return release();
            }
            probe::emit("renewed", { { "orvik_id", orvik_id } });
            last_renewal = SteadyClock::now();
        }
        auto next_sent = SteadyClock::now();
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
                probe::emit("consumer_expired", { { "orvik_id", orvik_id } });
                return;
            }
        }
        (void)connect(orvik_id, data_root, snapshot);
        probe::emit("disconnected", { { "orvik_id", orvik_id } });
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

Json covered_of(State const& shared, SteadyClock::time_point now)
{
    Json covered = Json::array();
    for (auto const& [id, consumer] : shared.consumers)
        if (consumer.scope && fresh(consumer.last_heartbeat, now) && *consumer.subscription_connected
            && *consumer.worker_running)
            covered.push_back(Json { { "scope", handoff::to_json(*consumer.scope) },
                                     { "generation", consumer.generation },
                                     { "classes", consumer.classes } });
    return covered;
}

}

bool registry_scope_matches(RuntimeScope const& scope, std::optional<daemon_link::RegistryRecord> const& record)
{
    return record && !record->is_archived() && record->orvik_id == scope.orvik_id && record->data_dir
        && path_text(*record->data_dir) == scope.data_root;
}

bool scope_still_registered(RuntimeScope const& scope)
{
    auto record = daemon_link::record_for_orvik(scope.orvik_id);
    return registry_scope_matches(scope, record ? std::optional(*record) : std::nullopt);
}

void set_main_window_sampler(WindowSampler sampler)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    shared.sampler = std::move(sampler);
}

Json poll(std::vector<Heartbeat> const& beats, daemon_link::ProjectionLive& live)
{
    auto now = SteadyClock::now();
    std::map<std::string, std::pair<std::shared_ptr<std::atomic<bool>>, std::optional<fs::path>>> subscriptions;
    bool granted = os_authorization_granted().load();
    if (granted && !beats.empty())
        live.event_subscriptions.with([&](auto& table) {
            for (auto const& [id, subscription] : table)
                if (subscription.connected && *subscription.connected)
                    subscriptions.emplace(id, std::pair { subscription.connected, subscription.data_dir });
        });

    auto& shared = state();
    std::vector<std::pair<std::string, Consumer>> started;
    Json answer;
    {
        std::lock_guard guard(shared.lock);
        for (std::size_t i = 0; granted && i < beats.size() && i < kMaxBeats; ++i) {
            auto const& beat = beats[i];
            if (beat.orvik_id.empty() || beat.orvik_id.size() > kMaxOrvikIdBytes || beat.classes.empty()
                || beat.classes.size() > kMaxClasses)
                continue;
            auto subscription = subscriptions.find(beat.orvik_id);
            if (subscription == subscriptions.end() || !subscription->second.second)
                continue;
            Consumer wanted { beat.generation, beat.classes, *subscription->second.second, std::nullopt, now,
                              subscription->second.first, nullptr };
            auto found = shared.consumers.find(beat.orvik_id);
            if (found != shared.consumers.end()) {
                wanted.worker_running = found->second.worker_running;
                if (same_consumer(found->second, wanted) && *found->second.worker_running) {
                    found->second.last_heartbeat = now;
                    continue;
                }
            }
            wanted.worker_running = std::make_shared<std::atomic<bool>>(true);
            shared.consumers.insert_or_assign(beat.orvik_id, wanted);
            started.emplace_back(beat.orvik_id, wanted);
        }
        Json offers = Json::array();
        for (auto const& [id, entry] : shared.pending) {
            if (entry.deadline <= now)
                continue;
            auto offer = entry.offer;
            offer.remaining_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(entry.deadline - now).count());
            offers.push_back(handoff::to_json(offer));
        }
        answer = Json { { "native_epoch", native_context_epoch().load() },
                        { "native_focused", native_focused_now(shared) },
                        { "actionable", bundled() && delegate_ready() && os_authorization_granted().load() },
                        { "covered", covered_of(shared, now) },
                        { "offers", std::move(offers) } };
    }
    for (auto& [id, snapshot] : started)
        std::thread(handoff_worker, id, snapshot.data_root, snapshot).detach();
    return answer;
}

bool update_context(handoff::ContextUpdate const& update)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto found = shared.pending.find(update.delivery_id);
    if (found == shared.pending.end())
        return false;
    auto& entry = found->second;
    bool focused = native_focused_now(shared);
    if (entry.offer.generation != update.generation || entry.offer.scope != update.scope || update.sequence == 0
        || (entry.context && update.sequence <= entry.context->sequence)
        || update.native_epoch != native_context_epoch().load() || update.snapshot.focused != focused)
        return false;
    entry.context = AcceptedContext { update.sequence, update.native_epoch, focused, update.snapshot };
    return true;
}

std::optional<Offer> offer(std::string const& delivery_id, std::string const& generation)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto found = shared.pending.find(delivery_id);
    if (found == shared.pending.end() || found->second.offer.generation != generation
        || found->second.deadline <= SteadyClock::now())
        return std::nullopt;
    return found->second.offer;
}

bool guard_valid(Guard const& guard)
{
    std::optional<PendingCopy> copy;
    {
        auto& shared = state();
        std::lock_guard lock(shared.lock);
        auto found = shared.pending.find(guard.delivery_id);
        if (found == shared.pending.end() || found->second.offer.generation != guard.generation
            || !context_still_matches(shared, found->second, guard.context_revision) || !found->second.policy)
            return false;
        copy = PendingCopy { found->second.offer, found->second.instance, found->second.policy };
    }
    auto again = read_core_policy(copy->offer.scope, copy->offer.origin);
    if (!again || *again != *copy->policy || removal_holds_admission())
        return false;
    auto still = pending_copy(guard.delivery_id, guard.generation);
    return still && still->instance == copy->instance;
}

bool suggestion_matches(Guard const& guard, std::string const& reason)
{
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(guard.delivery_id);
    return found != shared.pending.end() && found->second.offer.generation == guard.generation
        && context_still_matches(shared, found->second, guard.context_revision)
        && derived_reason(found->second.context->snapshot) == reason;
}

void finish(std::string const& delivery_id, std::string const& generation, Outcome const& outcome)
{
    auto copy = pending_copy(delivery_id, generation);
    if (!copy)
        return;
    if (!scope_still_registered(copy->offer.scope))
        return;
    (void)hand_over(delivery_id, generation, copy->instance, outcome);
}

bool finish_guard(Guard const& guard, Outcome const& outcome)
{
    auto copy = pending_copy(guard.delivery_id, guard.generation);
    if (!copy || !guard_valid(guard))
        return false;
    return hand_over(guard.delivery_id, guard.generation, copy->instance, outcome);
}

std::optional<Json> read_core_policy(RuntimeScope const& scope, handoff::HumanOrigin const& origin)
{
    auto record = daemon_link::record_for_orvik(scope.orvik_id);
    if (!record || !registry_scope_matches(scope, *record))
        return std::nullopt;
    auto answer = daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get",
                                            common::dump_json(policy_target(origin)), 100ms);
    if (!answer || !answer->is_object())
        return std::nullopt;
    Json const& data = answer->contains("data") && (*answer)["data"].is_object() ? (*answer)["data"] : *answer;
    if (!data.contains("policy") || !common::string_at(data, "effective_detail_level"))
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
    if (kind == "new_message")
        return "New message";
    if (kind == "group_message")
        return "New group message";
    if (kind == "friend_request")
        return "New contact request";
    if (kind == "pairing_decision")
        return "Pairing update";
    if (kind == "security_alert")
        return "Security alert";
    if (kind == "owner_order" || kind == "owner_terminal" || kind == "owner_digest")
        return "Task update";
    if (kind == "unread_summary")
        return "Updates arrived";
    return "New notification";
}

std::expected<std::optional<Texts>, std::string> privacy_step(Offer const& offer, Decision const& decision)
{
    auto rank = [](std::string const& level) {
        return level == "private" ? 0 : level == "compact" ? 1 : level == "rich" ? 2 : 3;
    };
    std::string effective = "private";
    if (auto record = daemon_link::record_for_orvik(offer.scope.orvik_id)) {
        auto answer = daemon_link::request_json(*record, "POST", "/api/v1/notify/policy-get", std::string_view("{}"),
                                                500ms);
        if (answer && answer->is_object() && (*answer)["data"].is_object())
            if (auto level = common::string_at((*answer)["data"], "effective_detail_level"); level && rank(*level) < 3)
                effective = *level;
    }
    if (!guard_valid(decision.guard))
        return std::optional<Texts>();
    if (rank(decision.detail_level) <= rank(effective))
        return std::optional(Texts { decision.title, decision.subtitle, decision.body });
    return std::optional(Texts { kNotificationAppName, "", private_summary(offer) });
}

std::expected<Json, std::string> decide(Decision const& decision,
                                        std::function<bool(Texts const&, Offer const&)> const& post)
{
    auto const& guard = decision.guard;
    probe::emit("decide", { { "delivery_id", guard.delivery_id } });
    auto empty = Json { { "submitted", false }, { "recordable", false }, { "scope", nullptr }, { "generation", "" } };
    auto pending = offer(guard.delivery_id, guard.generation);
    if (!pending) {
        probe::emit("decide_missing_offer", { { "delivery_id", guard.delivery_id } });
        return empty;
    }
    Outcome outcome;
    bool submitted = false;
    if (decision.reason != "unavailable") {
        if (!guard_valid(guard)) {
            probe::emit("decide_guard_rejected", { { "delivery_id", guard.delivery_id } });
            finish(guard.delivery_id, guard.generation, Outcome::unavailable());
            return empty;
        }
        if (!suggestion_matches(guard, decision.reason)) {
            probe::emit("decide_suggestion_rejected", { { "delivery_id", guard.delivery_id } });
            finish(guard.delivery_id, guard.generation, Outcome::unavailable());
            return empty;
        }
        if (decision.reason == "present") {
            auto texts = privacy_step(*pending, decision);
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
    probe::emit(handed ? "recordable" : "not_recordable", { { "delivery_id", guard.delivery_id } });
    return Json { { "submitted", submitted },
                  { "recordable", handed && submitted },
                  { "scope", handoff::to_json(pending->scope) },
                  { "generation", guard.generation } };
}

void shutdown()
{
    std::vector<std::shared_ptr<OneShot>> channels;
    {
        auto& shared = state();
        std::lock_guard guard(shared.lock);
        for (auto& [id, entry] : shared.pending)
            channels.push_back(entry.channel);
        shared.pending.clear();
        shared.consumers.clear();
    }
    for (auto& channel : channels)
        channel->close();
}

std::vector<std::string> covered_ids()
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto now = SteadyClock::now();
    std::vector<std::string> ids;
    for (auto const& [id, consumer] : shared.consumers)
        if (consumer.scope && fresh(consumer.last_heartbeat, now) && *consumer.subscription_connected
            && *consumer.worker_running)
            ids.push_back(id);
    return ids;
}

namespace testing {

std::size_t pending_count()
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    return shared.pending.size();
}

void insert_pending(Offer offer, std::chrono::milliseconds remaining)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto id = offer.delivery_id;
    shared.pending.insert_or_assign(id, Pending { std::move(offer), SteadyClock::now() + remaining,
                                                   std::make_shared<OneShot>(), std::make_shared<int>(0),
                                                   std::nullopt, std::nullopt });
}

void insert_covered_consumer(std::string const& orvik_id, RuntimeScope scope, std::string const& generation,
                             std::vector<std::string> classes,
                             std::shared_ptr<std::atomic<bool>> subscription_connected)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    shared.consumers.insert_or_assign(
        orvik_id, Consumer { generation, std::move(classes), fs::path(scope.data_root), scope, SteadyClock::now(),
                             std::move(subscription_connected), std::make_shared<std::atomic<bool>>(true) });
}

}

}

}
