/*
 * Keeps one consumer connected to its orvik's daemon and carries each offered notification to a
 * decision. The outer loop makes one connection at a time until the consumer is no longer wanted.
 * A connection checks the presenter, the endpoint and the peer, then says hello, registers, and
 * polls for offers while renewing its lease. An offer becomes an entry in the shared pending
 * table, and the thread sleeps on that entry's channel until a decision or the deadline, then
 * reports the outcome. The consumer and pending tables are touched under the state lock, which is
 * never held during socket traffic.
 */
#include "notify/handoff_table.h"

#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"
#include "notify/wire/framing.h"

#include <thread>
#include <unistd.h>

namespace quillmere::notify::notification_handoff {

using probe::Stage;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxPending = 256;
constexpr auto kLineLimit = 2s;
// Upper bound on the time an offer may claim; 2000 ms is accepted, and 2001 ms makes the
// connection release its lease.
constexpr std::uint64_t kMaxOfferMs = 2'000;

// Puts the verified peer behind the CurrentPeer interface, so that pending entries can share it
// and ask again later whether it is still current.
class VerifiedOrdinaryPeer final : public CurrentPeer {
public:
    explicit VerifiedOrdinaryPeer(VerifiedPeer peer) : m_peer(std::move(peer)) {}
    bool is_current() const override { return m_peer.is_current(); }

private:
    VerifiedPeer m_peer;
};


// Owns the descriptor and closes it on every return path of connect. Copying is deleted because
// two owners would close the same number twice.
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

bool presenter_ready() { return bundled() && delegate_ready() && NOTIFICATION_OS_AUTHORIZATION_GRANTED.load(); }

// How the polling loop goes on after an offer: Next polls again, Release writes the release line
// and leaves, End leaves without writing anything more.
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
    // The endpoint is checked again after connecting, as it could have changed between the first
    // validation and the connect.
    if (!guard->revalidate())
        return false;
    probe::emit(Stage::TransportConnected);
    auto verified = verify_daemon_peer(socket.fd());
    if (!verified)
        return false;
    std::shared_ptr<CurrentPeer const> peer = std::make_shared<VerifiedOrdinaryPeer>(std::move(*verified));
    auto window_probe = std::make_shared<WindowProbe const>(main_window_focus);
    probe::emit(Stage::PeerVerified);

    LineReader reader(socket.fd());
    if (!send_request(socket.fd(), handoff::to_json(handoff::NativeHello {})))
        return false;
    auto ready = frame(reader);
    // The daemon must answer for this very orvik and data root and give a non-empty boot id. The
    // scope taken from this answer goes into every later request and is compared with each offer.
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
        // The consumer may have been removed or replaced during the handshake. The scope is stored
        // only if the entry is still the one this worker was started for.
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
        // The time counts from just before the request was sent, so the delay of the answer comes
        // out of the allowance. If an offer of 2000 ms arrives 300 ms after that moment, 1700 ms
        // are left.
        auto deadline = next_sent + std::chrono::milliseconds(offer.remaining_ms);
        auto policy = read_core_policy(scope, offer.origin);
        auto channel = std::make_shared<OneShot>();
        // This pointer goes both into the entry and to PendingRemoval, giving the entry an
        // identity beyond its delivery id, which a later offer can reuse.
        auto instance = std::make_shared<int const>(0);
        // Copied first, because the offer is moved into the pending entry below while the id is
        // still needed for the removal and the report.
        auto delivery_id = offer.delivery_id;
        {
            auto& shared = state();
            std::lock_guard lock(shared.lock);
            if (shared.pending.size() >= kMaxPending)
                return Turn::End;
            auto [at, inserted] = shared.pending.try_emplace(delivery_id);
            // A repeated delivery id replaces the earlier entry. Its channel is closed first, so
            // whoever waits on it wakes up instead of sleeping until the old deadline.
            if (!inserted)
                at->second.outcome_sender->close();
            at->second = Pending { .offer = std::move(offer),
                                   .context = std::nullopt,
                                   .core_policy = std::move(policy),
                                   .deadline = deadline,
                                   .instance = instance,
                                   .worker_running = snapshot.worker_running,
                                   .window_probe = window_probe,
                                   .peer = peer,
                                   .outcome_sender = channel };
        }
        Outcome outcome;
        {
            // Declared before the channel lock so that it is destroyed after it: the channel is
            // already unlocked when the entry is removed.
            PendingRemoval removal(delivery_id, instance);
            std::unique_lock wait(channel->lock);
            // A deadline already past is clamped to a zero wait, which still looks at the channel
            // once and takes a decision that is there.
            auto left = deadline - now();
            bool settled = channel->changed.wait_for(wait, left > SteadyClock::duration::zero() ? left : SteadyClock::duration::zero(),
                                                     [&] { return channel->value || channel->closed; });
            // A decision wins even if the time ran out as it came. A channel closed without a
            // value keeps the default outcome and is not counted as a timeout.
            if (channel->value)
                outcome = *channel->value;
            else if (!settled)
                probe::emit(Stage::OfferTimedOut);
            // A decision arriving from now on finds no one waiting.
            channel->closed = true;
        }
        // Indexed by the numeric value of the outcome's kind, so the order here must follow the
        // order of the enumerators.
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
        // A rejected completion settles the offer just as an accepted one does; any other status
        // gives up the lease.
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
        // The elapsed time is cut to whole seconds, so 3.9 s counts as 3. The check runs between
        // polls, which means a held offer can delay a renewal.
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
        // There is no pause here; the next round starts at once with the peer, consumer and lease
        // checks.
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

}

void handoff_worker(std::string orvik_id, fs::path data_root, Consumer snapshot)
{
    for (;;) {
        {
            // The lock is confined to this block because connect takes the same lock itself.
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
            // A newer consumer under the same orvik keeps its own scope.
            if (auto found = shared.consumers.find(orvik_id);
                found != shared.consumers.end() && same_consumer(found->second, snapshot))
                found->second.scope.reset();
        }
        // Spaces out the attempts after a failure as well as after a release, so a daemon that is
        // down is not retried in a tight loop.
        std::this_thread::sleep_for(1s);
    }
}

}
