#pragma once
// One event-stream reader per running orvik: reads the daemon's
// server-sent events and hands each to the page as
// "desktop-projection://daemon-event", reconnecting after a pause that grows
// with consecutive failures. The subscriptions live in ProjectionLive and are
// kept in step with the orviks that are actually running.

#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "platform/invoke.h"

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

inline constexpr char const* kDaemonEventName = "desktop-projection://daemon-event";

// Waits `pause` unless the stop arrives first; true when stopped. The real
// one sleeps in 100 ms slices; tests pass one that only records the pause.
using StreamPause = std::function<bool(StopSignal&, std::chrono::milliseconds)>;
bool pause_in_slices(StopSignal& stop, std::chrono::milliseconds pause);

// Which of the given orviks are serving now; the sync keeps (or starts) a
// reader for exactly those.
using RunningProbe = std::function<std::set<std::string>(std::vector<std::pair<std::string, RegistryRecord>> const&)>;
// Least form of the liveness question: a GET /healthz within 1 s answering 2xx.
std::set<std::string> probe_running_by_health(std::vector<std::pair<std::string, RegistryRecord>> const& records);

void emit_sse_event(platform::EventSink& sink, std::string const& orvik_id, std::optional<std::string> const& event,
                    std::optional<std::string> const& last_id, std::string const& data);

// Reads one connection until it ends or the stop arrives.
std::expected<void, std::string> read_event_stream(platform::EventSink& sink, RegistryRecord const& record,
                                                   std::string const& orvik_id, StopSignal& stop,
                                                   std::atomic<bool>& connected);

// The pause after a connection: 500 ms after a clean end, then 1, 2, 4, 8
// and at most 16 s after consecutive failures.
std::chrono::milliseconds reconnect_pause(unsigned consecutive_failures);

std::expected<void, std::string> ensure_event_subscription(platform::EventSink& sink, ProjectionLive& live,
                                                           RegistryRecord record, std::string const& orvik_id,
                                                           StreamPause pause = pause_in_slices);

std::expected<void, std::string> sync_running_event_subscriptions(platform::EventSink& sink, ProjectionLive& live,
                                                                  RunningProbe probe = probe_running_by_health,
                                                                  StreamPause pause = pause_in_slices);

// At most one sync scheduled or running; the caller never waits for it.
// A sync given `not_before` asks nothing until it is ready (or its promise
// is gone): a snapshot's build asks the same daemons its duty questions,
// and the page waits for those, not for the sync.
void schedule_running_event_subscription_sync(platform::EventSink& sink, ProjectionLive& live,
                                              RunningProbe probe = probe_running_by_health,
                                              std::shared_future<void> not_before = {});

}
