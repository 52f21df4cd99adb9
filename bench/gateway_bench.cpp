// Dispatch cost of the command handler (invoke to answer, no bridge) for a
// trivial asynchronous body, and the cost of one diagnostics append with and
// without a removal's lease present. Runs in a private temporary home.

#include "app/command_handler.h"
#include "platform/testing/inline_shell.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "gateway/diagnostics.h"
#include "gateway/lease_fixture.h"
#include "common/testing/temp_home.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using Clock = std::chrono::steady_clock;

using platform::testing::InlineMainThread;
using platform::testing::NoEvents;

void report_percentiles(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    state.counters["median_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// desktop_group_members: decoded on an async worker, its work on the blocking
// pool, its answer back to the caller; the lightest road a body takes.
void BM_HandlerDispatchAsyncBody(benchmark::State& state)
{
    testing::TempHome home;
    NoEvents events;
    InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops });
    Json args { { "orvikId", "orvik-1" }, { "groupId", "group-1" } };
    std::mutex lock;
    std::condition_variable answered;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        bool done = false;
        auto start = Clock::now();
        handler->invoke("desktop_group_members", args, [&](platform::InvokeResult) {
            std::lock_guard guard(lock);
            done = true;
            answered.notify_one();
        });
        std::unique_lock guard(lock);
        answered.wait(guard, [&] { return done; });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_HandlerDispatchAsyncBody)->UseRealTime();

// Standard error gets one skip line per refused append; keep it out of the
// benchmark's own output.
struct QuietStderr {
    QuietStderr() : saved(::dup(2))
    {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr()
    {
        ::dup2(saved, 2);
        ::close(saved);
    }
    int saved;
};

void append_lines(benchmark::State& state, bool with_lease)
{
    testing::TempHome home;
    testing::ScopedEnv dir("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    auto root = gateway::canonical_mutation_runtime_root().value();
    if (with_lease)
        (void)gateway::testing::record_lease(root, gateway::testing::valid_lease(root));
    QuietStderr quiet;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::uint64_t n = 0;
    for (auto _ : state) {
        // Distinct lines, so every append writes instead of folding a repeat.
        auto text = "bench line " + std::to_string(n++);
        auto start = Clock::now();
        gateway::append_diagnostic_line("bench", text);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_percentiles(state, micros);
}

void BM_DiagnosticsAppendNoLease(benchmark::State& state) { append_lines(state, false); }
void BM_DiagnosticsAppendLeasePresent(benchmark::State& state) { append_lines(state, true); }
BENCHMARK(BM_DiagnosticsAppendNoLease)->UseRealTime();
BENCHMARK(BM_DiagnosticsAppendLeasePresent)->UseRealTime();

}

BENCHMARK_MAIN();
