#pragma once
// The desktop's half of the notification handoff. The page's heartbeats keep
// one consumer per orvik; each new consumer gets a worker that holds a
// connection to that orvik's daemon on its handoff socket, takes its offers
// into the shared pending table, and reports each offer's outcome back: the
// page's decision, or "unavailable" when the offer lapses. All of it lives in
// one process-wide state behind one mutex, never held across a socket
// operation, a wait or a sleep.

#include "daemon_link/registry.h"
#include "notify/probe.h"
#include "notify/wire/handoff_wire.h"

#include <chrono>
#include <expected>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::daemon_link {
struct ProjectionLive;
}

namespace quillmere::notify::notification_handoff {

using handoff::Decision;
using handoff::Guard;
using handoff::Heartbeat;
using handoff::Offer;
using handoff::Outcome;
using handoff::RuntimeScope;

// The main window's two queries as the shell answers them: nothing for a
// query that failed. No reading at all when there is no main window.
struct MainWindowReading {
    std::optional<bool> visible;
    std::optional<bool> focused;
};
using WindowSampler = std::function<std::optional<MainWindowReading>()>;
// Set once by whoever owns the window; without one there is no main window.
void set_main_window_sampler(WindowSampler sampler);

// Answers whether the daemon a worker verified is still the current peer of
// its socket.
class CurrentPeer {
public:
    virtual ~CurrentPeer() = default;
    virtual bool is_current() const = 0;
};

// The record exists, is not archived, names the scope's orvik and has a data
// folder whose text (invalid UTF-8 replaced) is the scope's data root.
bool registry_scope_matches(RuntimeScope const& scope, std::optional<daemon_link::RegistryRecord> const& record);
// The same, with the orvik's record read now.
bool scope_still_registered(RuntimeScope const& scope);

// The body of desktop_notification_handoff_poll: keeps one consumer per
// accepted heartbeat (starting a worker for each new one), disposes of stale
// offers and answers {native_epoch, native_focused, actionable, covered,
// offers}, each offer handed out once.
common::Json poll(std::vector<Heartbeat> const& beats, daemon_link::ProjectionLive& live);

// The body of desktop_notification_handoff_context: accepts the page's
// context of one pending offer when it is about that offer and its current
// consumer, in the current epoch, and agrees with the desktop's own window
// readings.
bool update_context(handoff::ContextUpdate const& update);

// A copy of the pending offer under that delivery id and generation while it
// may still be decided.
std::optional<Offer> offer(std::string const& delivery_id, std::string const& generation);
// The guarded offer may be acted on now under the page's accepted context:
// the context, epoch and window are those it was accepted under, the orvik's
// core policy read again is unchanged, the daemon is still the verified peer
// and no removal holds the device-change admission.
bool guard_valid(Guard const& guard);
// The reason the desktop derives from the accepted context equals `reason`.
bool suggestion_matches(Guard const& guard, std::string const& reason);
// Removes the offer and hands `outcome` (or "unavailable" when its orvik's
// registry record no longer matches its scope) to the waiting worker;
// answers whether `outcome` reached a waiting worker.
bool finish(std::string const& delivery_id, std::string const& generation, Outcome const& outcome);
// The same, handing `outcome` over only while the guard's claim holds.
bool finish_guard(Guard const& guard, Outcome const& outcome);

// What the daemon's policy route is asked about for an offer's origin.
common::Json policy_target(handoff::HumanOrigin const& origin);
// How long the daemon has to answer read_core_policy.
inline constexpr std::chrono::milliseconds kCorePolicyReadLimit { 100 };
// The members of an offer's core notification policy, in their order.
inline constexpr std::string_view core_policy_inputs[] = {
    "policy", "sound", "keywords", "quiet_hours", "emergency_keywords", "exception_contacts", "effective_detail_level",
};
// Whether two policies are the same JSON value: object members matched by
// name whatever their order, array elements in order, and an integer never
// equal to a fraction (1 and 1.0 are two values).
bool policy_values_equal(common::Json const& a, common::Json const& b);
// The orvik's core notification policy for an offer, or nothing.
std::optional<common::Json> read_core_policy(RuntimeScope const& scope, handoff::HumanOrigin const& origin);
// The body shown in place of the content where the detail level allows less.
std::string private_summary(Offer const& offer);

struct Texts {
    std::string title, subtitle, body;
};
// The text of a decision to present, no richer than the orvik's effective
// detail level allows; nothing when the scope or the guard no longer holds;
// a failed registry lookup is the failure.
std::expected<std::optional<Texts>, std::string> compose(Offer const& offer, Decision const& decision);

// The page's decision on one offer: what desktop_notification_handoff_decide
// does. `post` shows the notification with the composed texts under the
// decision's guard and answers whether it was shown; a composition failure
// is the command's failure text and sends no outcome.
std::expected<common::Json, std::string> decide(Decision const& decision,
                                                std::function<bool(Texts const&, Offer const&)> const& post);

namespace testing {
// The pending table, as a count.
std::size_t pending_count();
// Inserts a pending offer with no worker behind it, held by the consumer of
// its orvik (for the poll bench); its peer stays current and its window
// probe reads the main window.
void insert_pending(Offer offer, std::chrono::milliseconds remaining);
// Inserts a consumer holding a lease, with a running flag but no worker
// behind it; `subscription_connected` is the orvik's subscription flag.
void insert_covered_consumer(std::string const& orvik_id, RuntimeScope scope, std::string const& generation,
                             std::vector<std::string> classes,
                             std::shared_ptr<std::atomic<bool>> subscription_connected);
// The handoff's clock (nothing: the steady clock).
void set_clock(std::chrono::steady_clock::time_point (*now)());
// The limit of read_core_policy (kCorePolicyReadLimit until changed): a
// test whose decisions must meet their policy gives the daemon as long as a
// busy machine needs to answer.
void set_core_policy_read_limit(std::chrono::milliseconds limit);
}

}
