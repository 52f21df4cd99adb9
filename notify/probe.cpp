/*
 * Numbers, times and writes the trace lines of a probe session, and measures poll passes and
 * registry reads for them. The process session is built once from the environment and held in an
 * atomic pointer; while that is null, the free `emit` and the registry hooks do nothing.
 * `Session::emit` drops a line once the time or line limit is reached, and otherwise builds and
 * writes it under one mutex. A `PollProbe` opens a cost record for its pass and hands it over when
 * dropped, while costs arriving through the hook go to running totals repeated in each line.
 */
#include "notify/probe.h"

#include "common/env.h"
#include "common/json.h"

#include <array>
#include <cstdio>

namespace quillmere::notify::notification_handoff::probe {

namespace {

using namespace std::chrono_literals;

constexpr auto kLiveFor = 120s;
constexpr std::uint32_t kMaxLines = 512;

// Indexed by the numeric value of `Stage`, so the names must stand in the enum's order:
// `Stage::Connect` is 2 and gives "connect".
constexpr std::array<std::string_view, 53> kStageNames = {
    "poll",
    "admission_unavailable",
    "connect",
    "presenter_unavailable",
    "transport_connected",
    "peer_verified",
    "hello_ready",
    "registered",
    "renewed",
    "renew_rejected",
    "disconnected",
    "consumer_expired",
    "offer_received",
    "offer_taken",
    "offer_timed_out",
    "complete_submitted",
    "complete_suppressed",
    "complete_unavailable",
    "context_accepted",
    "context_rejected",
    "context_registry_mismatch",
    "context_consumer_missing",
    "context_consumer_not_current",
    "context_consumer_scope_mismatch",
    "context_pending_missing",
    "context_pending_replaced",
    "context_observation_changed",
    "context_sequence_invalid",
    "context_epoch_mismatch",
    "context_native_focus_unavailable",
    "context_renderer_focused_native_unfocused",
    "context_renderer_unfocused_native_focused",
    "context_offer_scope_mismatch",
    "context_offer_generation_mismatch",
    "context_deadline_expired",
    "context_sequence_regressed",
    "context_sequence_content_changed",
    "context_pending_window_unavailable",
    "context_pending_renderer_focused_native_unfocused",
    "context_pending_renderer_unfocused_native_focused",
    "decide",
    "decide_missing_offer",
    "decide_guard_rejected",
    "decide_suggestion_rejected",
    "native_post",
    "native_accepted",
    "native_rejected",
    "native_activated",
    "native_target_missing",
    "activation_emitted",
    "activation_emit_failed",
    "recordable",
    "not_recordable",
};
// Checks the count alone, through the last enumerator, so `NotRecordable` has to stay last; two
// swapped names would still pass.
static_assert(kStageNames.size() == static_cast<std::size_t>(Stage::NotRecordable) + 1);

common::Json costs_json(RegistryCosts const& costs)
{
    common::Json out = common::Json::object();
    out["attempts"] = costs.attempts;
    out["failures"] = costs.failures;
    out["read_ns"] = costs.read_ns;
    out["parse_ns"] = costs.parse_ns;
    out["total_ns"] = costs.total_ns;
    return out;
}

// A negative span becomes 0; cast directly, -5 ns would wrap to 18446744073709551611.
std::uint64_t nanos(Session::Clock::duration spent)
{
    auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

Session* make_process_session()
{
    auto value = common::env_var("QUILLMERE_NOTIFICATION_PROBE");
    if (!value || *value != "1")
        return nullptr;
    // Lives for the process: workers may still write while it exits.
    return new Session([] { return Session::Clock::now(); },
                       [](std::string_view line) {
                           (void)std::fwrite(line.data(), 1, line.size(), stderr);
                           (void)std::fflush(stderr);
                       });
}

// The function-local static reads the environment once, on first use, even when that use comes
// from another file's static initialisation.
std::atomic<Session*>& process_session()
{
    static std::atomic<Session*> cell { make_process_session() };
    return cell;
}

bool registry_live()
{
    // One load into a local, so the null test and the call see the same session even if a test
    // swaps it in between.
    auto* current = session();
    return current && current->live();
}

void registry_add_other(RegistryCosts const& costs)
{
    if (auto* current = session())
        current->add_other(costs);
}

// The registry reader measures through these once the probe is linked in.
[[maybe_unused]] bool const g_hooks_installed = [] {
    daemon_link::install_registry_probe({ registry_live, registry_add_other });
    return true;
}();

}

std::string_view stage_name(Stage stage)
{
    return kStageNames[static_cast<std::size_t>(stage)];
}

Session::Session(Now now, Write write)
    : m_now(std::move(now))
    , m_write(std::move(write))
    , m_start(m_now())
{
}

// Needs `m_output` held, since that mutex guards `m_lines`. With 511 lines written the next is
// allowed; with 512 it is refused and the session is finished.
bool Session::expired_locked(Clock::time_point now)
{
    if (now - m_start >= kLiveFor || m_lines >= kMaxLines) {
        m_finished = true;
        return true;
    }
    return false;
}

bool Session::live()
{
    if (m_finished.load(std::memory_order_relaxed))
        return false;
    if (m_now() - m_start >= kLiveFor) {
        m_finished = true;
        return false;
    }
    return true;
}

void Session::emit(Stage stage, PassSample const* sample, std::optional<Clock::time_point> pass_start)
{
    if (!live())
        return;
    std::lock_guard lock(m_output);
    // Read after taking the lock, so elapsed times follow line numbers. The limits are tested
    // again because another thread may have used the last line during the wait.
    auto now = m_now();
    if (expired_locked(now))
        return;
    auto number = ++m_lines;
    common::Json gap = nullptr;
    if (sample && pass_start) {
        // The gap runs from pass start to pass start; the first poll line has none and keeps null.
        if (m_previous_poll)
            gap = nanos(*pass_start - *m_previous_poll);
        m_previous_poll = pass_start;
    }
    common::Json line = common::Json::object();
    line["line"] = number;
    line["elapsed_ms"] = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count());
    line["stage"] = stage_name(stage);
    line["poll_gap_ns"] = std::move(gap);
    if (sample) {
        common::Json pass = common::Json::object();
        pass["received"] = sample->received;
        pass["qualified"] = sample->qualified;
        pass["record_failures"] = sample->record_failures;
        pass["poll_ns"] = sample->poll_ns;
        pass["registry"] = costs_json(sample->registry);
        line["poll"] = std::move(pass);
    } else {
        line["poll"] = nullptr;
    }
    line["other_registry"] = costs_json(m_other_registry);
    // Written while the lock is held, so lines come out whole and in number order.
    m_write("[desktop-notification-probe] " + common::dump_json(line) + "\n");
}

void Session::add_other(RegistryCosts const& costs)
{
    if (!live())
        return;
    std::lock_guard lock(m_output);
    m_other_registry.add(costs);
}

Session* session()
{
    return process_session().load(std::memory_order_acquire);
}

void emit(Stage stage)
{
    if (auto* current = session())
        current->emit(stage);
}

PollProbe PollProbe::start(std::uint64_t received, Session* target)
{
    PollProbe probe;
    probe.m_sample.received = received;
    // Without a live session `m_start` stays empty, which makes the destructor return before it
    // touches `m_session`.
    if (target && target->live()) {
        probe.m_session = target;
        probe.m_start = target->now();
        daemon_link::poll_costs() = RegistryCosts {};
    }
    return probe;
}

PollProbe::PollProbe(PollProbe&& other) noexcept
    : m_session(other.m_session)
    , m_start(other.m_start)
    , m_sample(other.m_sample)
{
    // Leaves the moved-from probe without a start, so one pass yields one line.
    other.m_start.reset();
}

PollProbe::~PollProbe()
{
    if (!m_start)
        return;
    m_sample.poll_ns = nanos(m_session->now() - *m_start);
    // The record is taken and closed before the line is written, so later reads no longer count
    // towards this pass.
    auto& costs = daemon_link::poll_costs();
    m_sample.registry = costs.value_or(RegistryCosts {});
    costs.reset();
    m_session->emit(Stage::Poll, &m_sample, m_start);
}

namespace testing {

Session* replace_session(Session* replacement)
{
    return process_session().exchange(replacement);
}

}

}
