/*
 * Runs one keepalive pass: it finds registered orviks whose daemon refuses connections and starts
 * them again. The pass reads the registry, applies the skip rules, probes the remaining records in
 * parallel, sorts them under the shared keepalive state lock, starts the refused ones and records
 * the outcomes under that lock again. Probing and starting happen with that lock released, because
 * both can block. Phase, start count and attention text live in the shared state under the orvik's
 * trimmed id, so they carry over from pass to pass.
 */
#include "runtime/keepalive_pass.h"
#include "runtime/keepalive_state.h"
#include "runtime/run_workers.h"
#include "runtime/runtime_start.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "gateway/admission.h"
#include "gateway/diagnostics.h"
#include "provision/orvik_refresh.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <array>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::runtime {

namespace fs = std::filesystem;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;

namespace {

void trace(std::string const& line) { gateway::diagnostic_trace("keepalive", line); }

// Without an event sink the event is dropped; the pass itself does the same work.
void emit(platform::EventSink* events, common::Json payload)
{
    if (events)
        events->emit(kKeepaliveEvent, std::move(payload));
}

// Gives the key used in the shared state. A missing or blank id yields none, and the pass then
// neither probes nor starts that record.
std::optional<std::string> trimmed_id(daemon_link::RegistryRecord const& record)
{
    if (!record.orvik_id)
        return std::nullopt;
    auto id = std::string(common::trim(*record.orvik_id));
    if (id.empty())
        return std::nullopt;
    return id;
}

std::string category_text(RuntimeSurfaceError const& error)
{
    return std::string(keepalive_category_word(error.category)) + ": " + error.message;
}

}

std::string KeepaliveSkip::reason() const
{
    switch (kind) {
    case KeepaliveSkipKind::Archived: return "archived";
    case KeepaliveSkipKind::NoDataDir: return "no data dir on the registry record";
    case KeepaliveSkipKind::OutsideRoot: return "data dir is outside this app's ORvik root";
    case KeepaliveSkipKind::ServiceManaged: return "service_managed record (a Task/service owns it)";
    // Dumping the publisher as JSON puts it in quotes and escapes control characters, so odd text
    // from the file cannot break up the log line.
    case KeepaliveSkipKind::ExternalPublisher: return "provisioning record published by " + common::Json(publisher).dump();
    case KeepaliveSkipKind::UnreadableProvisioning: return "provisioning record present but unreadable";
    case KeepaliveSkipKind::SavedWorkspaceMissing: return "saved workspace is not on this device";
    // The pass writes no log line for Off, so there is no text to give.
    case KeepaliveSkipKind::Off: return {};
    }
    return {};
}

// Returns the first rule that excludes the record, or nothing if keepalive may look after it. The
// order settles which reason is logged: a service-managed record outside the root is reported as
// outside the root.
std::optional<KeepaliveSkip> keepalive_scope(daemon_link::RegistryRecord const& record, fs::path const& orvik_root,
                                             ProvisioningPublisher const& publisher)
{
    if (record.is_archived())
        return KeepaliveSkip { KeepaliveSkipKind::Archived, {} };
    if (!record.data_dir || record.data_dir->empty())
        return KeepaliveSkip { KeepaliveSkipKind::NoDataDir, {} };
    if (!keepalive_path_within(orvik_root, *record.data_dir))
        return KeepaliveSkip { KeepaliveSkipKind::OutsideRoot, {} };
    if (record.service_managed.value_or(false))
        return KeepaliveSkip { KeepaliveSkipKind::ServiceManaged, {} };
    // No provisioning record, or one published by "quillmere-agentd", leaves the orvik in scope. A
    // different publisher or a record that cannot be read excludes it, so doubt leads to leaving
    // the daemon alone.
    switch (publisher.kind) {
    case ProvisioningPublisher::Kind::NoRecord: return std::nullopt;
    case ProvisioningPublisher::Kind::Publisher:
        if (publisher.text == "quillmere-agentd")
            return std::nullopt;
        return KeepaliveSkip { KeepaliveSkipKind::ExternalPublisher, publisher.text };
    case ProvisioningPublisher::Kind::UnreadableRecord: break;
    }
    return KeepaliveSkip { KeepaliveSkipKind::UnreadableProvisioning, {} };
}

// Separates a record that is absent from one that is there but yields no publisher. Bad JSON, a
// value that is not an object and a publisher that is not a string all give UnreadableRecord,
// which keepalive_scope treats as a reason to skip.
ProvisioningPublisher keepalive_publisher_at(fs::path const& data_dir)
{
    auto const path = data_dir / "provisioning-state.json";
    std::error_code error;
    auto status = fs::status(path, error);
    // Has to come before the error test: a missing file can set the error code as well, and an
    // orvik without a record would then be skipped as unreadable.
    if (status.type() == fs::file_type::not_found)
        return { ProvisioningPublisher::Kind::NoRecord, {} };
    if (error)
        return { ProvisioningPublisher::Kind::UnreadableRecord, {} };
    auto text = common::read_file(path);
    if (!text)
        return { ProvisioningPublisher::Kind::UnreadableRecord, {} };
    auto parsed = common::parse_json(*text);
    if (!parsed || !parsed->is_object())
        return { ProvisioningPublisher::Kind::UnreadableRecord, {} };
    auto found = parsed->find("publisher");
    if (found == parsed->end() || !found->is_string())
        return { ProvisioningPublisher::Kind::UnreadableRecord, {} };
    return { ProvisioningPublisher::Kind::Publisher, std::string(common::trim(found->get<std::string>())) };
}

std::optional<KeepaliveSkip> keepalive_skip_rules(daemon_link::RegistryRecord const& record, fs::path const& orvik_root,
                                                  bool enabled)
{
    // Tested first, so a switched-off keepalive examines no workspace and reads no provisioning
    // file.
    if (!enabled)
        return KeepaliveSkip { KeepaliveSkipKind::Off, {} };
    if (daemon_link::orvik_workspace_missing(record, orvik_root))
        return KeepaliveSkip { KeepaliveSkipKind::SavedWorkspaceMissing, {} };
    // Keeps its default value when there is no data dir. That value decides nothing, since
    // keepalive_scope returns for a missing data dir before it looks at the publisher.
    ProvisioningPublisher publisher;
    if (record.data_dir && !record.data_dir->empty())
        publisher = keepalive_publisher_at(*record.data_dir);
    return keepalive_scope(record, orvik_root, publisher);
}

// The word is looked up by the numeric value of the category, so the list must follow the order of
// the enumerators and the value must lie between 0 and 11. A new category needs its word at the
// same position.
std::string_view keepalive_category_word(RuntimeFailureCategory category)
{
    static constexpr std::array<std::string_view, 12> kWords = {
        "NotRunning",    "Unreachable",  "Authentication", "DataIntegrity",    "Permission",    "InvalidInput",
        "ServerRejected", "RuntimeCrash", "ServiceBusy",    "TransportTimeout", "HealthTimeout", "WorkspaceMissing",
    };
    return kWords[static_cast<std::size_t>(category)];
}

// Packs the result into one byte: serving, refused, or the number of a failure category. It only
// opens the connection and checks who owns the endpoint; no request is sent. The pass starts a
// daemon for the refused value alone, so the cases below return that only where nothing is
// listening.
std::uint8_t keepalive_probe(daemon_link::RegistryRecord const& record)
{
    using Shape = daemon_link::LocalIpcOpenError::Shape;
    using daemon_link::ErrorKind;
    auto code = [](RuntimeFailureCategory category) { return static_cast<std::uint8_t>(category); };
    auto opened = daemon_link::open_ipc_stream_typed_with(record, std::chrono::seconds(2), false);
    if (opened) {
        // Another account's socket or port where this orvik's should be is
        // not its daemon serving: every request would be refused there, so
        // the probe answers as that refusal does, and nothing is started over
        // an endpoint the owner's daemon could not take anyway.
        if (!daemon_link::ipc_peer_is_ours(*opened))
            return code(RuntimeFailureCategory::Permission);
        return kLivenessServing;
    }
    auto const& failure = opened.error();
    switch (failure.shape) {
    case Shape::MissingEndpoint:
    case Shape::InvalidTcpEndpoint: return code(RuntimeFailureCategory::InvalidInput);
    case Shape::PortVacant: return kLivenessRefused;
    case Shape::Io: break;
    }
    // While connecting, an absent socket or a refused connection shows that nobody listens. A
    // timeout at this stage becomes Unreachable instead, because a daemon may still be there.
    if (failure.stage == "connect") {
        if (failure.kind == ErrorKind::NotFound || failure.kind == ErrorKind::ConnectionRefused)
            return kLivenessRefused;
        if (failure.kind == ErrorKind::PermissionDenied)
            return code(RuntimeFailureCategory::Permission);
        return code(RuntimeFailureCategory::Unreachable);
    }
    // Failures at other stages are not a refusal either, so they cannot lead to a start.
    if (failure.kind == ErrorKind::PermissionDenied)
        return code(RuntimeFailureCategory::Permission);
    return code(RuntimeFailureCategory::RuntimeCrash);
}

// Tries to start one daemon and sorts the result by what the pass should do next: Started,
// Deferred when another device change holds admission, Declined when no start was attempted and a
// later pass may retry, and Failed when the orvik is to be parked until the owner acts.
KeepaliveIgnition keepalive_ignite(daemon_link::RegistryRecord const& record,
                                   std::chrono::steady_clock::time_point pass_start)
{
    // Held in a local until the function returns, so it covers the whole start.
    auto admission = gateway::acquire_native_mutation_admission();
    if (!admission)
        return IgnitionDeferred { "device change in progress: " + admission.error() };
    auto started = ensure_bot_runtime(record, pass_start, true);
    if (started)
        return IgnitionStarted { started->spawned };
    auto error = std::move(started.error());
    // Once a spawn was attempted the category no longer matters: even a passing-looking one such
    // as ServiceBusy counts as failed, which stops the next pass from spawning again.
    if (error.spawn_attempted)
        return IgnitionFailed { std::move(error) };
    // No process was started here. These categories describe a state that may pass, so they are
    // declined and retried; the rest, such as Authentication or DataIntegrity, are parked.
    switch (error.category) {
    case RuntimeFailureCategory::NotRunning:
    case RuntimeFailureCategory::Unreachable:
    case RuntimeFailureCategory::ServerRejected:
    case RuntimeFailureCategory::RuntimeCrash:
    case RuntimeFailureCategory::ServiceBusy:
    case RuntimeFailureCategory::TransportTimeout: return IgnitionDeclined { std::move(error) };
    default: return IgnitionFailed { std::move(error) };
    }
}

// Works in three stages: decide and probe, classify and queue, start and record. `records`,
// `skips`, `liveness` and the queues refer to the same orvik by its index, so `records` must not
// change once the first index is taken.
void keepalive_reconcile_pass(platform::EventSink* events, KeepalivePassHooks const& hooks)
{
    bool const enabled = keepalive_enabled();
    auto const root = daemon_link::orvik_root_dir();
    std::vector<daemon_link::RegistryRecord> records;
    // A registry that cannot be read or does not exist leaves the list empty. The pass still gets
    // its number and still reaches the refresh step at the end.
    if (auto registry = daemon_link::read_registry(root); registry && *registry)
        for (auto& record : (*registry)->orviks)
            if (!record.is_archived())
                records.push_back(record);

    // Taken before the probes and handed to each start, so the starts of one pass share one
    // reference time.
    auto const pass_start = std::chrono::steady_clock::now();
    std::uint64_t pass = 0;
    {
        std::lock_guard lock(keepalive_state_lock());
        // The number identifies this pass in last_attempt_pass, and 1 marks the launch pass that
        // logs a summary.
        pass = ++keepalive_state().pass;
    }

    std::vector<std::optional<KeepaliveSkip>> skips;
    std::deque<std::size_t> probe_queue;
    for (std::size_t index = 0; index < records.size(); ++index) {
        skips.push_back(keepalive_skip_rules(records[index], root, enabled));
        // A record needs both a clear skip result and an id to be probed. The classification below
        // relies on exactly this pair of conditions.
        if (!skips.back() && trimmed_id(records[index]))
            probe_queue.push_back(index);
    }

    std::map<std::size_t, std::uint8_t> liveness;
    {
        std::mutex queue_lock, result_lock;
        // At most four workers take indexes from the queue. They capture locals by reference and
        // the code after the block reads `liveness` without a lock, so run_workers must not return
        // before they are done.
        run_workers(std::min<std::size_t>(probe_queue.size(), 4), [&] {
            for (;;) {
                std::size_t index = 0;
                {
                    std::lock_guard lock(queue_lock);
                    if (probe_queue.empty())
                        return;
                    index = probe_queue.front();
                    probe_queue.pop_front();
                }
                // Runs with neither lock held, so a slow endpoint delays only its own worker.
                auto result = hooks.probe(records[index]);
                std::lock_guard lock(result_lock);
                liveness[index] = result;
            }
        });
    }

    bool changed = false;
    std::vector<std::string> lines;
    std::deque<std::size_t> to_start;
    {
        // Held for the whole classification, which only updates memory. Log lines are collected
        // and written after the lock is released.
        std::lock_guard lock(keepalive_state_lock());
        auto& state = keepalive_state();
        for (std::size_t index = 0; index < records.size(); ++index) {
            auto id = trimmed_id(records[index]);
            if (!id)
                continue;
            // Creates the entry the first time an id is seen.
            auto& entry = state.records[*id];
            auto const before = entry.phase;
            std::optional<std::string> line;
            auto const& skip = skips[index];
            if (skip && skip->kind == KeepaliveSkipKind::Off) {
                entry.phase = KeepalivePhase::Off;
            } else if (skip) {
                entry.phase = KeepalivePhase::External;
                line = "skipped-external " + *id + ": " + skip->reason();
            } else {
                // Cannot miss: a record that gets here has an id and no skip, which are the
                // conditions under which it was queued for probing.
                auto const probe = liveness.at(index);
                entry.last_liveness = probe;
                if (probe == kLivenessServing) {
                    entry.phase = KeepalivePhase::Watching;
                    line = "skipped-live " + *id + ": serving";
                    // A daemon seen serving clears its start count and its attention text. The
                    // limit of three further down therefore counts starts with no serving probe in
                    // between.
                    entry.ignitions = 0;
                    entry.attention.reset();
                } else if (probe != kLivenessRefused) {
                    // Something may be alive at the endpoint, so nothing is started. An orvik
                    // already parked stays parked, because this result does not show that it
                    // recovered.
                    entry.phase = entry.attention ? KeepalivePhase::Attention : KeepalivePhase::Watching;
                    line = "skipped-live " + *id + ": not a refusal ("
                        + std::string(keepalive_category_word(static_cast<RuntimeFailureCategory>(probe)))
                        + "); never ignited over it";
                } else if (entry.attention) {
                    entry.phase = KeepalivePhase::Attention;
                    line = "skipped " + *id + ": parked as needs-attention until the owner acts";
                } else if (entry.last_attempt_pass == pass) {
                    // Applies when two registry records share one id: the first sets
                    // last_attempt_pass to this pass, so the second is not queued for another
                    // start.
                    line = "skipped " + *id + ": already attempted in pass " + std::to_string(pass);
                } else if (entry.ignitions >= 3) {
                    // Starts are allowed at counts 0, 1 and 2. If the endpoint refuses again after
                    // the third, the orvik is parked instead of being restarted without end.
                    entry.phase = KeepalivePhase::Attention;
                    line = "failed " + *id + ": re-ignited " + std::to_string(entry.ignitions)
                        + " times this session and refused again; parked";
                    entry.attention = "This ORvik keeps stopping shortly after it starts. Open it to try again, or check Systems.";
                } else {
                    entry.phase = KeepalivePhase::Starting;
                    entry.last_attempt_pass = pass;
                    to_start.push_back(index);
                }
            }
            if (entry.phase != before)
                changed = true;
            // A verdict equal to the last one logged is not repeated, so an orvik that stays
            // healthy does not fill the log on every pass.
            if (line && entry.last_verdict != line) {
                lines.push_back(*line);
                entry.last_verdict = line;
            }
        }
    }
    for (auto const& line : lines)
        trace(line);

    std::vector<std::string> ignited, already_live, deferred, declined, failed;
    if (!to_start.empty()) {
        // Sent before the starts, which may take a while, so a listener can pick up the Starting
        // phase. The payload is empty: the event says only that something changed.
        emit(events, common::Json::object());
        std::mutex queue_lock, result_lock, held_lock;
        std::size_t in_flight = 0;
        std::vector<std::pair<std::size_t, KeepaliveIgnition>> results;
        std::vector<std::size_t> held_back;
        run_workers(std::min<std::size_t>(to_start.size(), 2), [&] {
            auto const began = std::chrono::steady_clock::now();
            for (;;) {
                std::unique_lock lock(queue_lock);
                if (to_start.empty())
                    return;
                // While an Open by the owner is running no new start begins, so the two do not
                // compete. The workers wait at the bottom of this loop instead.
                if (keepalive_manual_connects().load() == 0 && in_flight < 2) {
                    auto index = to_start.front();
                    to_start.pop_front();
                    ++in_flight;
                    // The queue must be free during the start, or the second worker could not take
                    // its own item.
                    lock.unlock();
                    auto result = hooks.ignite(records[index], pass_start);
                    {
                        std::lock_guard results_guard(result_lock);
                        results.emplace_back(index, std::move(result));
                    }
                    lock.lock();
                    if (in_flight > 0)
                        --in_flight;
                    continue;
                }
                lock.unlock();
                // Ends the wait for the owner's Open once the limit is reached. `began` is set
                // once per worker, so time spent on earlier starts counts towards it. The worker
                // takes everything left and empties the queue, so the other worker finds nothing
                // more to do and returns.
                if (std::chrono::steady_clock::now() - began >= hooks.manual_hold_limit) {
                    std::vector<std::size_t> taken;
                    {
                        std::lock_guard queue_guard(queue_lock);
                        taken.assign(to_start.begin(), to_start.end());
                        to_start.clear();
                    }
                    std::lock_guard held_guard(held_lock);
                    held_back.insert(held_back.end(), taken.begin(), taken.end());
                    return;
                }
                // Sleeps with the queue lock released and then looks at both conditions again.
                std::this_thread::sleep_for(hooks.manual_hold_pause);
            }
        });

        // Collected under the state lock and logged after it, like `lines` above.
        std::vector<std::string> second;
        {
            std::lock_guard lock(keepalive_state_lock());
            auto& state = keepalive_state();
            for (auto& [index, result] : results) {
                auto id = trimmed_id(records[index]);
                if (!id)
                    continue;
                auto& entry = state.records[*id];
                auto const before = entry.phase;
                if (auto* started = std::get_if<IgnitionStarted>(&result)) {
                    entry.phase = KeepalivePhase::Watching;
                    // Only a real spawn raises the count. A daemon found serving when the start
                    // was about to happen costs nothing towards the limit.
                    if (started->spawned) {
                        // Stops at the largest value, since wrapping to 0 would reopen the limit
                        // of three.
                        if (entry.ignitions < UINT32_MAX)
                            ++entry.ignitions;
                        second.push_back("ignited " + *id + ": started its local service ("
                                         + std::to_string(entry.ignitions) + " this session)");
                        ignited.push_back(*id);
                    } else {
                        second.push_back("skipped-live " + *id + ": found serving under the ignite lock; no spawn");
                        already_live.push_back(*id);
                    }
                } else if (auto* held = std::get_if<IgnitionDeferred>(&result)) {
                    entry.phase = KeepalivePhase::Watching;
                    // A deferred start is not an attempt, so the mark set when it was queued is
                    // withdrawn and the start count stays as it was.
                    entry.last_attempt_pass.reset();
                    second.push_back("deferred " + *id + ": " + held->text);
                    deferred.push_back(*id);
                } else if (auto* declined_start = std::get_if<IgnitionDeclined>(&result)) {
                    entry.phase = KeepalivePhase::Watching;
                    // As with a deferral, nothing was spawned, so the orvik goes back to Watching
                    // and the next pass probes it afresh.
                    entry.last_attempt_pass.reset();
                    second.push_back("declined " + *id + ": the re-probe under the ignite lock found no refusal ("
                                     + category_text(declined_start->error) + "); no spawn; next pass");
                    declined.push_back(*id);
                } else {
                    auto const& error = std::get<IgnitionFailed>(result).error;
                    entry.phase = KeepalivePhase::Attention;
                    // For these three the error's own message is shown to the owner. Other
                    // categories get the general sentence, while the log line carries category and
                    // message in each case.
                    bool const own_words = error.category == RuntimeFailureCategory::Authentication
                        || error.category == RuntimeFailureCategory::DataIntegrity
                        || error.category == RuntimeFailureCategory::Permission;
                    entry.attention = own_words ? error.message
                                                : std::string("Quillmere couldn't start this ORvik on its own. Open it to try again.");
                    second.push_back("failed " + *id + ": " + category_text(error)
                                     + "; parked as needs-attention until the owner acts");
                    failed.push_back(*id + " (" + category_text(error) + ")");
                }
                if (entry.phase != before)
                    changed = true;
            }
            // Orviks whose start never began because the owner's Open was still running. They were
            // marked Starting when queued and have to be put back, or that phase would remain
            // until a later pass.
            for (auto index : held_back) {
                auto id = trimmed_id(records[index]);
                if (!id)
                    continue;
                auto& entry = state.records[*id];
                if (entry.phase != KeepalivePhase::Watching)
                    changed = true;
                entry.phase = KeepalivePhase::Watching;
                entry.last_attempt_pass.reset();
                second.push_back("deferred " + *id + ": an Open the owner pressed is still running; next tick");
                deferred.push_back(*id);
            }
        }
        for (auto const& line : second)
            trace(line);
    }

    // A start or a failure is announced even if the phase happens to end where it was before.
    if (!ignited.empty() || !failed.empty())
        changed = true;
    if (changed)
        emit(events, common::Json::object());

    // Comes after the starts, and runs even when keepalive is off or no orvik was in scope.
    if (hooks.resident_refresh) {
        provision::refresh_resident_orviks_if_due();
        if (events) {
            if (provision::publish_orvik_update_notice(provision::orvik_refresher(), *events, common::Json::object()))
                trace("ORvik update notice ready");
        } else if (provision::orvik_refresher().take_notice()) {
            // With no sink to publish to, the notice is taken from the refresher here and only
            // logged.
            trace("ORvik update notice ready");
        }
    }

    // Summarises the first pass only; later passes leave just the lines for verdicts that changed
    // and for starts.
    if (pass == 1)
        trace("launch pass: " + std::to_string(records.size()) + " records, " + std::to_string(ignited.size())
              + " ignited, " + std::to_string(already_live.size()) + " already live, " + std::to_string(failed.size())
              + " failed, " + std::to_string(deferred.size()) + " deferred, " + std::to_string(declined.size())
              + " declined, enabled=" + (enabled ? "true" : "false"));
}

}
