/*
 * Sends requests to a local runtime and, where allowed, starts the runtime when it is not
 * answering. `request_with_runtime_acquisition` tries once, brings the runtime up and tries once
 * more; `acquire_workspace_readiness` polls until the workspace is ready or its time runs out;
 * `orvik_service_start` looks up a record and starts it on the owner's demand. All three start a
 * runtime through `ensure_bot_runtime`. The failure category decides the path: `resting` failures
 * may lead to a start, `worth_waiting` ones to another poll, and others end the attempt.
 */
#include "runtime/acquisition.h"
#include "runtime/health_probe.h"
#include "runtime/keepalive_state.h"
#include "runtime/relaunch.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"
#include "common/text.h"

#include <thread>

namespace quillmere::runtime {

using Category = gateway::RuntimeFailureCategory;

namespace {

// A clock before 1970 reads as 0; cast directly, -1 would become 18446744073709551615.
std::uint64_t now_ms(common::Clock const& clock)
{
    auto value = clock.unix_ms();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// An empty `spawned` keeps the flag already in the error, for failures where the start itself
// knows whether it spawned anything.
RuntimeSurfaceError stamped(RuntimeSurfaceError error, std::uint8_t attempts, std::optional<bool> spawned,
                            common::Clock const& clock)
{
    error.request_attempts = attempts;
    if (spawned)
        error.spawn_attempted = *spawned;
    error.checked_at_ms = now_ms(clock);
    return error;
}

bool resting(Category category) { return category == Category::NotRunning || category == Category::Unreachable; }

bool worth_waiting(Category category)
{
    return category == Category::ServerRejected || category == Category::ServiceBusy
        || category == Category::TransportTimeout;
}

}

common::Json RuntimeAcquisitionMeta::to_json() const
{
    common::Json out = common::Json::object();
    out["state"] = state;
    out["checked_at_ms"] = checked_at_ms;
    out["request_attempts"] = request_attempts;
    out["spawn_attempted"] = spawn_attempted;
    return out;
}

// An object answer gets the block as one more key, replacing a `runtime_acquisition` it already
// had. Anything else is wrapped: `[1,2]` becomes an object with `[1,2]` under `data` and the block
// beside it.
common::Json with_runtime_acquisition_meta(common::Json answer, std::string_view state, std::uint8_t attempts,
                                           bool spawn_attempted, common::Clock const& clock)
{
    auto block = RuntimeAcquisitionMeta { std::string(state), now_ms(clock), attempts, spawn_attempted }.to_json();
    if (answer.is_object()) {
        answer["runtime_acquisition"] = std::move(block);
        return answer;
    }
    common::Json wrapped = common::Json::object();
    wrapped["data"] = std::move(answer);
    wrapped["runtime_acquisition"] = std::move(block);
    return wrapped;
}

std::expected<common::Json, RuntimeSurfaceError> request_with_runtime_acquisition(
    daemon_link::RegistryRecord const& record, std::string_view method, std::string_view path,
    std::optional<std::string> const& body, std::chrono::milliseconds limit, bool acquire, common::Clock const& clock)
{
    // Taken before the first request, so the time that request used is already behind the start
    // point handed to `ensure_bot_runtime`.
    auto started = clock.steady_now();
    auto send = [&] {
        std::optional<std::string_view> bytes;
        if (body)
            bytes = *body;
        return daemon_link::request_system_json_typed_with(record, method, path, bytes, limit, false, clock);
    };
    auto first = send();
    if (first) {
        record_request_outcome(record, acquire, std::nullopt, clock);
        return with_runtime_acquisition_meta(std::move(*first), "available", 1, false, clock);
    }
    // The first outcome is recorded before any start is tried; the second request's outcome is not
    // recorded here.
    record_request_outcome(record, acquire, first.error().category, clock);
    // A busy or slow service is not `resting`, so its error goes back at once and the request is
    // not sent twice.
    if (!acquire || !resting(first.error().category))
        return std::unexpected(stamped(first.error(), 1, false, clock));

    std::expected<RuntimeReady, RuntimeSurfaceError> ready = [&] {
        // The guard lives inside the lambda so that it ends with the start attempt, before the
        // second request goes out.
        ManualOpen manual(record);
        return ensure_bot_runtime(record, started, false, clock);
    }();
    // Still one request attempt: the start failed before the second request was sent.
    if (!ready)
        return std::unexpected(stamped(ready.error(), 1, std::nullopt, clock));
    auto second = send();
    if (second)
        return with_runtime_acquisition_meta(std::move(*second), "recovered", 2, ready->spawned, clock);
    return std::unexpected(stamped(second.error(), 2, ready->spawned, clock));
}

std::expected<RuntimeReady, RuntimeSurfaceError> acquire_workspace_readiness(daemon_link::RegistryRecord const& record,
                                                                             std::chrono::steady_clock::time_point since,
                                                                             common::Clock const& clock)
{
    // The wait is measured from here, including time spent in `ensure_bot_runtime`; `since` is
    // only passed on to that call.
    auto started = clock.steady_now();
    auto probe = daemon_workspace_readiness_with(record, false, clock);
    if (probe)
        return RuntimeReady { std::move(*probe), false };
    RuntimeSurfaceError kept = probe.error();
    if (resting(kept.category)) {
        // A runtime whose IPC still answers is not started again; the loop below waits for it
        // instead.
        if (!daemon_ipc_reachable(record)) {
            auto started_runtime = ensure_bot_runtime(record, since, false, clock);
            if (started_runtime)
                return started_runtime;
            auto const& failure = started_runtime.error();
            // Waiting goes on only if the failure may pass and nothing was spawned. Once a spawn
            // was attempted, its error is returned as it is.
            if (!(worth_waiting(failure.category) && !failure.spawn_attempted))
                return std::unexpected(failure);
            kept = failure;
        }
    } else if (!worth_waiting(kept.category)) {
        return std::unexpected(kept);
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Leaves two seconds of the twenty for the probe itself: at 17.9 seconds another probe
        // starts, at 18.1 the wait ends. The pause above is real time while this reads `clock`, so
        // a test clock must advance to reach the limit.
        if (clock.steady_now() - started + std::chrono::seconds(2) > std::chrono::seconds(20))
            break;
        auto again = daemon_workspace_readiness_with(record, false, clock);
        // The spawned flag can be false here because no path into this loop follows an attempted
        // spawn.
        if (again)
            return RuntimeReady { std::move(*again), false };
        // `resting` failures are tolerated while polling, since a service that is coming up may
        // not answer yet.
        if (!resting(again.error().category) && !worth_waiting(again.error().category))
            return std::unexpected(again.error());
        kept = again.error();
    }
    auto timeout = RuntimeSurfaceError::make(Category::HealthTimeout, "The local service did not become ready in time.", clock);
    // The category becomes a timeout, but the detail of the last failure is kept to show what the
    // wait was stuck on.
    timeout.detail = kept.detail;
    timeout.spawn_attempted = kept.spawn_attempted;
    return std::unexpected(std::move(timeout));
}

std::expected<common::Json, RuntimeSurfaceError> orvik_service_start(std::string const& orvik_id, common::Clock const& clock)
{
    auto trimmed = std::string(common::trim(orvik_id));
    auto registry = daemon_link::read_registry(daemon_link::orvik_root_dir());
    // Two layers: a registry that is there but unreadable is an error, while an absent one falls
    // through to the not available sentence.
    if (registry && !*registry)
        return std::unexpected(runtime_record_error(registry->error()));
    std::optional<daemon_link::RegistryRecord> found;
    if (registry)
        for (auto const& record : (*registry)->orviks)
            if (record.orvik_id == orvik_id) {
                found = record;
                break;
            }
    if (!found)
        return std::unexpected(runtime_record_error(trimmed.empty() ? "That ORvik is not available on this device."
                                                                    : "ORvik " + trimmed + " is not available on this device."));
    // Checked before the start, so an archived record never reaches `ensure_bot_runtime` from
    // here.
    if (found->is_archived())
        return std::unexpected(
            runtime_record_error(trimmed.empty() ? "That ORvik is archived." : "ORvik " + trimmed + " is archived."));

    std::expected<RuntimeReady, RuntimeSurfaceError> ready = [&] {
        ManualOpen manual(*found);
        return ensure_bot_runtime(*found, clock.steady_now(), true, clock);
    }();
    if (!ready)
        return std::unexpected(ready.error());
    gateway::diagnostic_trace("keepalive", ready->spawned ? "owner start ignited a runtime for " + orvik_id
                                                          : "owner start found " + orvik_id + " already serving; no spawn");
    common::Json answer = common::Json::object();
    answer["orvik_id"] = orvik_id;
    // False means that a runtime was already serving, which is a success as well.
    answer["spawn_attempted"] = ready->spawned;
    answer["status"] = std::move(ready->details);
    return answer;
}

}
