// One request_json round trip to the stand-in over a Unix socket, against
// the bare exchange of the same request bytes on a plain socket in the same
// run (the floor: same daemon, no link code). Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// get medians that a busy machine does not tilt toward one side.
#include "daemon_link/transport.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace quillmere;

daemon_link::RegistryRecord g_record;
std::string g_request_bytes;

void BM_request_json(benchmark::State& state)
{
    for (auto _ : state) {
        auto answer = daemon_link::request_json(g_record, "POST", "/api/v1/mcp/rpc",
                                                R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"echo","arguments":{"n":1}}})",
                                                std::chrono::seconds(5));
        if (!answer)
            state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}

void BM_bare_exchange(benchmark::State& state)
{
    for (auto _ : state) {
        auto answer = standin::testing::bare_exchange(*g_record.ipc_endpoint, g_request_bytes);
        if (answer == "connect failed") {
            state.SkipWithError("connect failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}

BENCHMARK(BM_request_json)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_exchange)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    quillmere::testing::TempHome home;
    auto daemon = standin::testing::StandinDaemon::start({});
    if (!daemon) {
        std::fprintf(stderr, "stand-in: %s\n", daemon.error().c_str());
        return 1;
    }
    g_record.orvik_id = (*daemon)->orvik_id();
    g_record.data_dir = (*daemon)->data_dir();
    g_record.ipc_endpoint = (*daemon)->endpoint();
    std::string body = R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"echo","arguments":{"n":1}}})";
    g_request_bytes = "POST /api/v1/mcp/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer test-token\r\n"
                      "Content-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
