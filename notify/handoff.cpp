/*
 * Joins the page's calls to the workers through one shared state: a table of consumers keyed by
 * orvik and a table of pending offers keyed by delivery id. poll renews consumers, starts workers
 * for new ones, drops stale offers and hands out fresh ones. update_context then stores the page's
 * context on an offer, the guard functions compare that context with a new observation, and finish
 * or finish_guard passes an outcome on. The functions that judge one offer copy it with
 * pending_read, do the slow observing without holding the lock, then lock, look the entry up again
 * and check that the observation still fits it.
 */
#include "notify/handoff_table.h"

#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "notify/lifecycle.h"

#include <set>
#include <thread>
#include <sys/stat.h>

namespace quillmere::notify::notification_handoff {

using probe::Stage;
using namespace std::chrono_literals;

namespace {

// Counts heartbeats with a live event stream only. With 130 of them in one poll the last two are
// not examined, and consumers they alone kept alive are erased at the end of the pass.
constexpr std::size_t kMaxBeats = 128;
// Compared with std::string::size, so the limit is in bytes, not characters; exactly 128 passes.
constexpr std::size_t kMaxGenerationBytes = 128;
constexpr std::size_t kMaxClasses = 16;
// The largest integer a page's number keeps exactly.
constexpr std::uint64_t kMaxSequence = 9'007'199'254'740'991ull;

// An offer recorded without a policy is never current, so guard_valid and finish_guard cannot
// succeed for it. The fresh read waits on the daemon, so call this before taking the shared lock.
bool core_policy_current(PendingRead const& read)
{
    if (!read.core_policy)
        return false;
    auto fresh_policy = read_core_policy(read.scope, read.origin);
    return fresh_policy && policy_values_equal(*fresh_policy, *read.core_policy);
}

// False both when the runtime root cannot be determined and when admission is refused there. poll
// answers false by shutting the whole handoff down, while guard_valid merely refuses.
bool admission_available()
{
    auto root = gateway::canonical_mutation_runtime_root();
    return root && gateway::ensure_mutation_admission_available_at_root(*root);
}

// The reason the desktop itself draws from an accepted context.
std::string expected_reason(handoff::DecisionContext const& context)
{
    // The order of the tests matters: without permission even a context with push set gives
    // "unavailable".
    if (context.permission != "granted")
        return "unavailable";
    // With push set the reason is not looked at. Without it, "muted_room" becomes "muted",
    // "not_a_mention" becomes "intensity", and an unlisted reason falls through to "unavailable".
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

// The caller must hold the shared lock. A consumer that poll has just made has no scope yet, so it
// is missing from this list until one is set.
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

// Serves both as the whole answer when admission is unavailable and as the base that poll fills
// in; poll overwrites the epoch and focus placed here.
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
    // Returns the first record with this id, skipping records that carry none. The pointer reaches
    // into m_file, so it must not outlive this PassRegistry.
    daemon_link::RegistryRecord const* record(std::string const& orvik_id)
    {
        // Set before the read, so a registry that cannot be read is tried once per pass and not
        // again for each heartbeat.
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
    // The inode tells a file renamed into place from the one it replaced, and the change time
    // moves even when a writer sets the modification time back.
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
    // The root is kept beside the stamp so that a different root directory misses the cache.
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
        // Lives across passes, unlike m_file, which belongs to a single pass.
        static std::optional<Kept> kept;
        auto root = daemon_link::orvik_root_dir();
        // Taken before the read so that it can be compared with a second stamp afterwards. If stat
        // fails here, the result of this read is not kept.
        auto before = stamp_of(root / "orviks.json");
        if (kept && before && kept->root == root && kept->stamp == *before)
            return kept->file;
        // Dropped before reading, so a failed read leaves no older parse to be served later.
        kept.reset();
        auto read = daemon_link::read_registry(root);
        // Two separate cases: the read failed, or it succeeded and held no registry. Both look to
        // the caller like a registry without records.
        if (!read || !*read)
            return nullptr;
        auto file = std::make_shared<daemon_link::RegistryFile const>(std::move(**read));
        // Kept only when the file did not change while it was read.
        if (auto after = stamp_of(root / "orviks.json"); before && after && *before == *after)
            kept = Kept { root, *after, file };
        // Returned even when it was not kept: this pass uses what it read, and the next pass reads
        // again.
        return file;
    }

    bool m_looked { false };
    // Shares ownership, so the records stay valid for this pass even if the kept parse is
    // replaced.
    std::shared_ptr<daemon_link::RegistryFile const> m_file;
};

}

// Works in three stages: under the lock it settles the consumers and copies the pending offers;
// without the lock it starts workers and observes each offer; under the lock again it disposes of
// stale offers and hands out the valid ones. The window is sampled last, with no lock held.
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
            // A missing flag and a false flag both count as not connected. The returned pointer is
            // good only inside this callback.
            auto connected = [&](std::string const& orvik_id) -> daemon_link::EventSubscription const* {
                auto found = subscriptions.find(orvik_id);
                return found != subscriptions.end() && found->second.connected && *found->second.connected
                    ? &found->second
                    : nullptr;
            };
            // Read once so that one pass judges its heartbeats by the same answer. When it is
            // false no heartbeat is accepted, and every consumer is erased below.
            bool granted = NOTIFICATION_OS_AUTHORIZATION_GRANTED.load();
            std::size_t taken = 0;
            for (auto const& beat : beats) {
                if (taken == kMaxBeats)
                    break;
                // Heartbeats of orviks without a live event stream are passed
                // over and do not count.
                if (!connected(beat.orvik_id))
                    continue;
                // Counted before the checks that follow, so a malformed heartbeat on a connected
                // orvik still uses up a place.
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
                // The registry and the live subscription must name the same data folder; a folder
                // missing on either side also refuses the heartbeat.
                if (!record->data_dir || !subscription->data_dir || *record->data_dir != *subscription->data_dir
                    || record->is_archived())
                    continue;
                // Marked before the consumer is compared, so a renewed consumer and a replaced one
                // both survive the erase below.
                accepted.insert(beat.orvik_id);
                auto found = shared.consumers.find(beat.orvik_id);
                if (found != shared.consumers.end()) {
                    auto& held = found->second;
                    // A consumer is kept only if nothing about it changed and its worker still
                    // runs. A new generation, class list, folder or connection, or a worker that
                    // has ended, leads to a new consumer and a new worker.
                    if (held.generation == beat.generation && held.classes == beat.classes
                        && held.data_dir == *record->data_dir && held.connected == subscription->connected
                        && *held.worker_running) {
                        // Only the time moves; the scope already set on the consumer and its
                        // worker stay as they are.
                        held.last_heartbeat = at;
                        continue;
                    }
                }
                // Starts without a scope and with a running flag of its own. The copy in the table
                // and the copy given to the thread share that one flag, which is how the table
                // learns that the worker has ended.
                Consumer made { beat.generation, beat.classes, *record->data_dir, std::nullopt, at,
                                subscription->connected, std::make_shared<std::atomic<bool>>(true) };
                shared.consumers.insert_or_assign(beat.orvik_id, made);
                started.emplace_back(beat.orvik_id, std::move(made));
            }
        });
        // An orvik whose heartbeat was absent or refused loses its consumer at once. Pending
        // offers are not touched here; the validity check further down decides about them.
        std::erase_if(shared.consumers, [&](auto const& item) { return !accepted.contains(item.first); });
        reads.reserve(shared.pending.size());
        // Copied out so that the observations can run without the lock.
        for (auto const& [delivery_id, entry] : shared.pending)
            reads.emplace_back(delivery_id, PendingRead(entry));
    }
    // Started only after the lock is released. std::thread copies its arguments, so the detached
    // worker does not depend on this local list, which is gone when poll returns.
    for (auto& [orvik_id, consumer] : started)
        std::thread(handoff_worker, orvik_id, consumer.data_dir, consumer).detach();

    std::vector<std::pair<std::string, PendingObservation>> seen;
    seen.reserve(reads.size());
    // The last argument is false here, as in suggestion_matches; offer and guard_valid, which go
    // on to test peer_current, pass true.
    for (auto const& [delivery_id, read] : reads)
        seen.emplace_back(delivery_id, observe(read, false, false));

    Json answer = empty_poll(nullptr);
    bool none_pending = true;
    {
        std::lock_guard lock(shared.lock);
        // Read afresh because the observations took time; deadlines are judged against this
        // moment, not the start of the pass.
        auto at = now();
        std::set<std::string> valid;
        std::vector<std::shared_ptr<OneShot>> stale;
        for (auto const& [delivery_id, observation] : seen) {
            auto found = shared.pending.find(delivery_id);
            // The entry was removed or replaced while it was being observed. The observation says
            // nothing about the new entry, so it is neither dropped nor offered in this pass.
            if (found == shared.pending.end() || !as_observed(found->second, observation))
                continue;
            if (valid_locked(shared, found->second, observation, at)) {
                valid.insert(delivery_id);
                continue;
            }
            // The sender is taken out first, because erasing the entry destroys the table's
            // reference to it.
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
            // A copy, so that the offer in the table keeps its own remaining_ms.
            auto copy = entry.offer;
            // The check above leaves only deadlines later than now, so the difference is positive
            // and cannot wrap when made unsigned. The cast drops fractions: 1500.7 ms gives 1500,
            // and 0.4 ms gives 0.
            copy.remaining_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(entry.deadline - at).count());
            offers.push_back(handoff::to_json(copy));
        }
        // Taken after the disposal above; with nothing left pending the window is not sampled and
        // native_focused stays null.
        none_pending = shared.pending.empty();
    }

    // The epoch is read on both sides of the window sample. If the two readings differ, the sample
    // cannot be tied to one epoch, so the focus is reported as null together with the newer epoch.
    auto first = epoch();
    Json focused = nullptr;
    if (!none_pending) {
        auto reading = sample_main_window();
        // Tests whether both queries were answered, not what they answered. A hidden window that
        // reports focus is clean and yields false.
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

// Gathers the focus, registry and window readings first, then compares them with the tables under
// the lock. The checks run in a fixed order and the first that fails names the stage emitted, so
// moving one changes which reason is reported. A rejection leaves any stored context as it was.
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
    // These are compared to tell whether the entry is still the one observed; an offer inserted
    // again under the same delivery id carries a new instance.
    if (entry.instance != seen.instance || entry.window_probe != seen.window_probe || entry.peer != seen.peer)
        return reject(Stage::ContextPendingReplaced);
    // The offer must belong to the current consumer's worker. After poll replaces a consumer,
    // offers tied to the earlier running flag are refused here even if the generation is the same.
    if (entry.worker_running != consumer->second.worker_running)
        return reject(Stage::ContextConsumerNotCurrent);
    if (!seen.epoch_stable || current != seen.epoch_after)
        return reject(Stage::ContextObservationChanged);
    // Zero is refused, and so is anything above what the page could count exactly.
    if (update.sequence < 1 || update.sequence > kMaxSequence)
        return reject(Stage::ContextSequenceInvalid);
    // With the stability check above, this ties the page's claim and the desktop's readings to one
    // epoch.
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
    // The deadline itself already counts as expired, as it does in poll.
    if (at >= entry.deadline)
        return reject(Stage::ContextDeadlineExpired);
    // Sequences may not go back. With 5 stored, 4 is refused, 5 is accepted only as an exact
    // repeat, and 6 goes on to the window checks and replaces the context.
    if (entry.context) {
        if (update.sequence < entry.context->sequence)
            return reject(Stage::ContextSequenceRegressed);
        if (update.sequence == entry.context->sequence) {
            if (entry.context->native_epoch != current || !(entry.context->snapshot == update.snapshot))
                return reject(Stage::ContextSequenceContentChanged);
            // A repeat succeeds without writing anything, so the window readings recorded at first
            // acceptance stay in force.
            probe::emit(Stage::ContextAccepted);
            return true;
        }
    }
    if (seen.probed.visible == Tri::Unknown)
        return reject(Stage::ContextPendingWindowUnavailable);
    // For a visible window an unknown probed focus is refused too, since the focus read earlier is
    // known by now and cannot equal it.
    if (seen.probed.visible == Tri::True && seen.probed.focused != focus)
        return reject(focus == Tri::True ? Stage::ContextPendingRendererFocusedNativeUnfocused
                                         : Stage::ContextPendingRendererUnfocusedNativeFocused);
    // A window that is not visible cannot go with a focused reading.
    if (seen.probed.visible == Tri::False && focus != Tri::False)
        return reject(Stage::ContextPendingRendererFocusedNativeUnfocused);
    // Stored together with the context, so that the readings and the page's claim describe the
    // same acceptance.
    entry.context_visible = seen.probed.visible;
    entry.context_focused = seen.probed.focused;
    entry.context = update;
    probe::emit(Stage::ContextAccepted);
    return true;
}

// The copy carries remaining_ms as stored; only poll works out the time left.
std::optional<Offer> offer(std::string const& delivery_id, std::string const& generation)
{
    auto read = pending_read(delivery_id, generation);
    if (!read)
        return std::nullopt;
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(delivery_id);
    // The entry may have gone or changed generation during the observation, so both are checked
    // again. A peer whose state is unknown counts as not current.
    if (found == shared.pending.end() || found->second.offer.generation != generation
        || seen.peer_current != Tri::True || !valid_locked(shared, found->second, seen, now()))
        return std::nullopt;
    return found->second.offer;
}

bool guard_valid(Guard const& guard)
{
    auto read = pending_read(guard.delivery_id, guard.generation);
    // These checks reach outside the process state, so they run before the lock and before the
    // observation, which keeps the observation as recent as possible.
    if (!read || !core_policy_current(*read) || !admission_available())
        return false;
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(guard.delivery_id);
    // The lookup must be tested first, because the later operands dereference the entry.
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
    // expected_reason reads the stored context, so it must stay after the test that the context
    // matches.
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
    // A scope that no longer matches still goes through here, so the worker gets "unavailable"
    // rather than waiting on. The answer is then false even if that reached it, because the
    // caller's own outcome did not.
    bool handed = finish_observed(shared, delivery_id, generation, matches ? outcome : Outcome::unavailable(), seen);
    return matches && handed;
}

bool finish_guard(Guard const& guard, Outcome const& outcome)
{
    auto read = pending_read(guard.delivery_id, guard.generation);
    if (!read)
        return false;
    // Both reads happen before the lock, and the registry is not consulted once the policy has
    // failed.
    bool claim = core_policy_current(*read) && scope_still_registered(read->scope);
    auto seen = observe(*read, false, true);
    auto& shared = state();
    std::lock_guard lock(shared.lock);
    auto found = shared.pending.find(guard.delivery_id);
    bool chosen = claim && found != shared.pending.end() && context_matches_observed(found->second, guard, seen);
    // A failed claim does not leave the offer open for another try with this outcome:
    // "unavailable" is passed on in its place.
    bool handed = finish_observed(shared, guard.delivery_id, guard.generation,
                                  chosen ? outcome : Outcome::unavailable(), seen);
    return chosen && handed;
}

// Empties both tables under the lock and closes the senders after releasing it. The copied shared
// pointers keep the senders alive once their entries are gone. Calling it with empty tables does
// nothing.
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
    // The same condition as in coverage_of; change both together, or the ids and the coverage the
    // page sees will disagree.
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

// A remaining time of zero or less makes an offer that has already expired, which poll will not
// hand out.
void insert_pending(Offer offer, std::chrono::milliseconds remaining)
{
    // Peer and window probe are shared by the offers inserted here, so only the instance tells two
    // of them apart.
    static auto const peer = std::make_shared<AlwaysCurrent const>();
    static auto const window = std::make_shared<WindowProbe const>(main_window_focus);
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    auto consumer = shared.consumers.find(offer.scope.orvik_id);
    // Copied before the offer is moved into the entry, since the key is still needed in the same
    // call.
    auto id = offer.delivery_id;
    // Takes the consumer's own running flag when there is one, because update_context compares the
    // flags by identity. Insert the consumer first; otherwise the offer gets a separate flag that
    // is already false.
    shared.pending.insert_or_assign(
        id, Pending { .offer = std::move(offer),
                      .context = std::nullopt,
                      .core_policy = std::nullopt,
                      .deadline = now() + remaining,
                      .instance = std::make_shared<int const>(0),
                      .worker_running = consumer != shared.consumers.end() ? consumer->second.worker_running
                                                                    : std::make_shared<std::atomic<bool>>(false),
                      .window_probe = window,
                      .peer = peer,
                      .outcome_sender = std::make_shared<OneShot>() });
}

// For this consumer to survive a poll, the heartbeat must repeat its generation and classes, the
// data folder must match the registry's, and the flag must be the very one the subscription holds.
// Otherwise poll replaces it with a consumer that has no scope and starts a real worker.
void insert_covered_consumer(std::string const& orvik_id, RuntimeScope scope, std::string const& generation,
                             std::vector<std::string> classes, std::shared_ptr<std::atomic<bool>> subscription_connected)
{
    auto& shared = state();
    std::lock_guard guard(shared.lock);
    shared.consumers.insert_or_assign(
        orvik_id, Consumer { generation, std::move(classes), fs::path(scope.data_root), scope, now(),
                             std::move(subscription_connected), std::make_shared<std::atomic<bool>>(true) });
}

}

}
