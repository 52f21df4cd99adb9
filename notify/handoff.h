#pragma once
// The desktop's half of the notification handoff. The page's heartbeats keep
// one consumer per orvik; each new consumer gets a worker that holds a
// connection to that orvik's daemon on its handoff socket, takes its offers
// into the shared pending table, and reports each offer's outcome back: the
// page's decision, or "unavailable" when the offer lapses. All of it lives in
// one process-wide state behind one mutex, never held across a socket
// operation, a wait or a sleep.

#include "daemon_link/registry.h"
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

// The main window as the shell sees it: (visible, focused), or nothing when
// there is no main window. Set once by whoever owns the window; without one
// every sample is nothing.
using WindowSampler = std::function<std::optional<std::pair<bool, bool>>()>;
void set_main_window_sampler(WindowSampler sampler);

// The record exists, is not archived, names the scope's orvik and has a data
// folder whose text (invalid UTF-8 replaced) is the scope's data root.
bool registry_scope_matches(RuntimeScope const& scope, std::optional<daemon_link::RegistryRecord> const& record);
// The same, with the orvik's record read now.
bool scope_still_registered(RuntimeScope const& scope);

// The body of desktop_notification_handoff_poll: keeps one consumer per
// heartbeat (starting a worker for each new one) and answers the poll
// record {native_epoch, native_focused, actionable, covered, offers}.
common::Json poll(std::vector<Heartbeat> const& beats, daemon_link::ProjectionLive& live);

// The body of desktop_notification_handoff_context: accepts the page's
// context of one pending offer when it is about that offer, newer than the
// last one accepted, and made under the native focus the desktop sees now.
bool update_context(handoff::ContextUpdate const& update);

// A copy of the pending offer under that delivery id and generation.
std::optional<Offer> offer(std::string const& delivery_id, std::string const& generation);
// The offer is still pending, its accepted context (of that revision) still
// matches what the desktop sees, its orvik's core policy read again equals
// the one read with the offer, and no removal holds the device-change
// admission.
bool guard_valid(Guard const& guard);
// The reason the desktop derives from the accepted context equals `reason`.
bool suggestion_matches(Guard const& guard, std::string const& reason);
// Hands `outcome` to the waiting worker while the offer is pending with that
// generation and its orvik's registry record still matches its scope.
void finish(std::string const& delivery_id, std::string const& generation, Outcome const& outcome);
// The same, only while the guard holds; answers whether it handed over.
bool finish_guard(Guard const& guard, Outcome const& outcome);

// The orvik's core notification policy for an offer, or nothing.
std::optional<common::Json> read_core_policy(RuntimeScope const& scope, handoff::HumanOrigin const& origin);
// The text shown in place of the content at the private detail level.
std::string private_summary(Offer const& offer);

struct Texts {
    std::string title, subtitle, body;
};
// The privacy step of a decision to present: the texts the orvik's effective
// detail level allows, or nothing when the guard no longer holds.
std::expected<std::optional<Texts>, std::string> privacy_step(Offer const& offer, Decision const& decision);

// The page's decision on one offer (without the post): what
// desktop_notification_handoff_decide does. `post` shows the notification
// with the texts the privacy step allowed and answers whether it was shown;
// a privacy failure is the command's failure text.
std::expected<common::Json, std::string> decide(Decision const& decision,
                                                std::function<bool(Texts const&, Offer const&)> const& post);

namespace testing {
// The pending table and the consumers, as counts.
std::size_t pending_count();
// Inserts a pending offer with no worker behind it (for the poll bench).
void insert_pending(Offer offer, std::chrono::milliseconds remaining);
// Inserts a consumer holding a lease, with a running flag but no worker
// behind it; `subscription_connected` is the orvik's subscription flag.
void insert_covered_consumer(std::string const& orvik_id, RuntimeScope scope, std::string const& generation,
                             std::vector<std::string> classes,
                             std::shared_ptr<std::atomic<bool>> subscription_connected);
}

}

namespace quillmere::notify::probe {
// One probe line on standard error while QUILLMERE_NOTIFICATION_PROBE is set
// (and not "0"): the stage, then each field as key=value, then the detail.
void emit(std::string_view stage, std::vector<std::pair<std::string, std::string>> const& fields = {},
          std::string_view detail = {});
}
