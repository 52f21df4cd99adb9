// A daemon that sends its answers one byte every two and a half seconds:
// each pause is longer than the limit of a read. The four commands that
// used to wait on such a daemon for about a minute (network mode, update
// status, the owner's Start and opening a workspace) each answer their
// failure within their own limit. Driven through the functions the command
// bodies call, with the limits shortened where the code lets a caller do so.

#include "daemon_link/projection_commands.h"
#include "provision/network_surface.h"
#include "runtime/acquisition.h"
#include "runtime/relaunch.h"
#include "runtime/runtime_start.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using common::Json;
using gateway::RuntimeFailureCategory;

class NoEvents final : public platform::EventSink {
public:
    void emit(std::string const&, Json) override { }
};

// Each monotonic reading lies 20 s after the one before, so a readiness
// wait finds its budget spent at its first look and stops after one probe
// and one pause instead of twenty seconds.
class HurriedClock final : public common::Clock {
public:
    std::int64_t unix_ms() const override { return 1'700'000'000'000; }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::time_point(20s * m_reads++);
    }

private:
    mutable std::atomic<int> m_reads { 0 };
};

provision::NetworkSurfaceRuntime network_runtime()
{
    return {
        .request = [](daemon_link::RegistryRecord const& record, std::string_view method, std::string_view path,
                      std::optional<std::string> const& body, std::chrono::milliseconds limit,
                      bool acquire) { return runtime::request_with_runtime_acquisition(record, method, path, body, limit, acquire); },
        .relaunch_permit = [](daemon_link::RegistryRecord const& record) { return runtime::daemon_relaunch_permit(record); },
        .mark_auto_relaunch = [](provision::SurfaceAnswer answer, bool spent) {
            return runtime::mark_auto_relaunch(std::move(answer), spent);
        },
        .record_error = [](std::string_view text) { return runtime::runtime_record_error(text); },
    };
}

std::string failure_text(provision::SurfaceAnswer const& answer)
{
    return answer ? std::string("answered") : answer.error().message;
}

TEST(SlowDaemon, EveryCommandAnswersWithinItsLimit)
{
    testing::TempHome home;
    auto daemon = standin::testing::StandinDaemon::start({});
    ASSERT_TRUE(daemon) << daemon.error();
    standin::testing::write_registry({ (*daemon)->registry_record() }, "a");
    // No route named: every request's own answer leaves a byte at a time.
    standin::testing::write_script(Json { { "rules", { Json { { "drip_ms", 2500 } } } } });

    // The holder question and the request itself, each with its own limit
    // on every read, both shorter than the pause between two bytes.
    provision::NetworkSurfaceLimits limits { 600ms, 1200ms, 1200ms };
    auto const surface_deadline = limits.holder_probe + limits.system_request;
    // The readiness probe's fixed 2 s, then (opening a workspace) one pause
    // of the readiness wait.
    constexpr auto kReadinessProbe = 2s;
    constexpr char const* kSlow = "The local service is taking longer than usual to answer.";

    HurriedClock hurried;
    daemon_link::ProjectionLive live;
    NoEvents events;
    auto services = daemon_link::default_projection_services();
    services.acquire_workspace_readiness = [&](daemon_link::RegistryRecord const& record, auto since)
        -> std::expected<daemon_link::WorkspaceReadiness, gateway::RuntimeSurfaceError> {
        auto ready = runtime::acquire_workspace_readiness(record, since, hurried);
        if (!ready)
            return std::unexpected(ready.error());
        return daemon_link::WorkspaceReadiness { std::move(ready->details), ready->spawned };
    };

    struct Case {
        char const* command;
        std::chrono::milliseconds deadline;
        std::function<std::string()> run; // the failure text
        std::string expected;
    } cases[] = {
        { "desktop_network_mode_get", surface_deadline,
          [&] { return failure_text(provision::desktop_network_mode_get(false, network_runtime(), limits)); }, kSlow },
        { "desktop_upgrade_status", surface_deadline,
          [&] { return failure_text(provision::desktop_upgrade_status(false, network_runtime(), limits)); }, kSlow },
        { "desktop_orvik_service_start", kReadinessProbe,
          [&] { return failure_text(runtime::orvik_service_start("a")); }, kSlow },
        { "desktop_projection_connect_bot", kReadinessProbe + 500ms,
          [&] {
              auto connected = daemon_link::projection_connect_body(events, live, "a", services);
              return connected ? std::string("answered") : connected.error();
          },
          "The local service did not become ready in time." },
    };
    for (auto const& c : cases) {
        auto started = std::chrono::steady_clock::now();
        auto failure = c.run();
        auto spent = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(failure, c.expected) << c.command;
        // The whole answer would take the better part of a minute: ended
        // within a share of that, past its limit only by what a busy
        // machine adds.
        EXPECT_LT(spent, c.deadline + 10s) << c.command;
    }
}

}
}
