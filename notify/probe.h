#pragma once
// An opt-in trace of the notification handoff. With QUILLMERE_NOTIFICATION_PROBE
// exactly "1" the desktop writes one JSON line to standard error for every
// handoff step it passes, with the cost of each poll pass and of the orvik
// registry reads, for the first 120 s and at most 512 lines. Otherwise every
// entry point costs one test.

#include "daemon_link/registry_measure.h"

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace quillmere::notify::notification_handoff::probe {

enum class Stage : std::uint8_t {
    Poll,
    AdmissionUnavailable,
    Connect,
    PresenterUnavailable,
    TransportConnected,
    PeerVerified,
    HelloReady,
    Registered,
    Renewed,
    RenewRejected,
    Disconnected,
    ConsumerExpired,
    OfferReceived,
    OfferTaken,
    OfferTimedOut,
    CompleteSubmitted,
    CompleteSuppressed,
    CompleteUnavailable,
    ContextAccepted,
    ContextRejected,
    ContextRegistryMismatch,
    ContextConsumerMissing,
    ContextConsumerNotCurrent,
    ContextConsumerScopeMismatch,
    ContextPendingMissing,
    ContextPendingReplaced,
    ContextObservationChanged,
    ContextSequenceInvalid,
    ContextEpochMismatch,
    ContextNativeFocusUnavailable,
    ContextRendererFocusedNativeUnfocused,
    ContextRendererUnfocusedNativeFocused,
    ContextOfferScopeMismatch,
    ContextOfferGenerationMismatch,
    ContextDeadlineExpired,
    ContextSequenceRegressed,
    ContextSequenceContentChanged,
    ContextPendingWindowUnavailable,
    ContextPendingRendererFocusedNativeUnfocused,
    ContextPendingRendererUnfocusedNativeFocused,
    Decide,
    DecideMissingOffer,
    DecideGuardRejected,
    DecideSuggestionRejected,
    NativePost,
    NativeAccepted,
    NativeRejected,
    NativeActivated,
    NativeTargetMissing,
    ActivationEmitted,
    ActivationEmitFailed,
    Recordable,
    NotRecordable,
};

std::string_view stage_name(Stage stage);

using daemon_link::RegistryCosts;

struct PassSample {
    std::uint64_t received { 0 };
    std::uint64_t qualified { 0 };
    std::uint64_t record_failures { 0 };
    std::uint64_t poll_ns { 0 };
    RegistryCosts registry;
};

// One probe session: live from its start for 120 s or 512 lines, then silent
// for good. The process has at most one (`session`); tests make their own
// with a clock and a writer.
class Session {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Write = std::function<void(std::string_view)>;

    Session(Now now, Write write);

    bool live();
    // One line; `sample` and `pass_start` only for the poll stage.
    void emit(Stage stage, PassSample const* sample = nullptr, std::optional<Clock::time_point> pass_start = {});
    // Registry costs measured outside a poll pass.
    void add_other(RegistryCosts const& costs);
    Clock::time_point now() const { return m_now(); }

private:
    bool expired_locked(Clock::time_point now);

    Now m_now;
    Write m_write;
    Clock::time_point m_start;
    std::atomic<bool> m_finished { false };
    std::mutex m_output;
    std::uint32_t m_lines { 0 };
    std::optional<Clock::time_point> m_previous_poll;
    RegistryCosts m_other_registry;
};

// The process's session, made on first use: present only when the variable
// is exactly "1" at that moment.
Session* session();

void emit(Stage stage);

namespace testing {
// Puts `replacement` in the process session's place (nothing: no session)
// and answers the one it replaced.
Session* replace_session(Session* replacement);
}

// The measure of one poll pass; the "poll" line is written when it is
// dropped, on every way out of the pass.
class PollProbe {
public:
    static PollProbe start(std::uint64_t received, Session* target = session());
    PollProbe(PollProbe&& other) noexcept;
    PollProbe(PollProbe const&) = delete;
    PollProbe& operator=(PollProbe const&) = delete;
    PollProbe& operator=(PollProbe&&) = delete;
    ~PollProbe();

    void qualified() { ++m_sample.qualified; }
    void record_failure() { ++m_sample.record_failures; }

private:
    PollProbe() = default;
    Session* m_session { nullptr };
    std::optional<Session::Clock::time_point> m_start;
    PassSample m_sample;
};

}
