// One projection snapshot build over a root of 100 orviks: with every
// daemon serving (each answers the duty question) and with all of them
// stopped (each question fails at once). 20 repetitions of one build each;
// the median is the figure to quote.

#include "daemon_link/projection_snapshot.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "tests/projection/fixtures.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

using namespace quillmere;
using namespace quillmere::projection_testing;

constexpr int kOrviks = 100;

// Timing covers only the loop body, so constructing the live state is left out. Each call starts
// with a fresh one, and no repetition inherits what an earlier one left in it.
void build_once(benchmark::State& state)
{
    daemon_link::ProjectionLive live;
    for (auto _ : state) {
        auto snapshot = daemon_link::build_snapshot(live);
        // A short roster would give a flatteringly quick figure, so it is reported as an error
        // instead of a time.
        if (!snapshot || snapshot->roster.size() != kOrviks)
            state.SkipWithError("snapshot did not list every orvik");
        benchmark::DoNotOptimize(snapshot);
    }
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Declared before the daemons and so destroyed after them, on the early return as well.
    quillmere::testing::TempHome home;

    std::vector<std::unique_ptr<standin::testing::StandinDaemon>> daemons;
    Json serving = Json::array();
    Json stopped = Json::array();
    for (int i = 0; i < kOrviks; ++i) {
        standin::testing::StandinOptions options;
        options.orvik_id = "orvik-" + std::to_string(i);
        auto daemon = standin::testing::StandinDaemon::start(options);
        if (!daemon) {
            std::cerr << "stand-in " << i << ": " << daemon.error() << "\n";
            return 1;
        }
        serving.push_back((*daemon)->registry_record());
        auto record = (*daemon)->registry_record();
        // The daemon itself keeps running in both cases; only this copy of its record points at
        // another socket path in its data folder.
        record["ipc_endpoint"] = ((*daemon)->data_dir() / "stopped.sock").string();
        stopped.push_back(record);
        daemons.push_back(std::move(*daemon));
    }

    // Registering only stores the lambda, which runs later inside RunSpecifiedBenchmarks, so the
    // records it captures by reference must live until then. Wall time is measured because waiting
    // on a daemon uses no CPU time here.
    benchmark::RegisterBenchmark("snapshot/100-orviks/serving", [&](benchmark::State& state) {
        write_orviks(serving);
        build_once(state);
    })->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("snapshot/100-orviks/stopped", [&](benchmark::State& state) {
        // Both cases share one orviks.json, so each writes its own records before its build,
        // outside the timed loop.
        write_orviks(stopped);
        build_once(state);
    })->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    daemons.clear();
    return 0;
}
