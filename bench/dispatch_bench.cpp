// Invoke to answer through the command handler, beside the floor of one
// handoff: a job posted to a thread pool that parses the arguments, dumps an
// answer and is answered through a future. Three roads, interleaved in one
// process so a busy machine weighs on all of them alike:
//   floor      the one-handoff floor, on a plain asio thread pool
//   poolfloor  the same job on the blocking pool, without the handler
//   async      desktop_contact_list: an asynchronous body without work of its own
//   blocking   desktop_group_members: decodes two arguments and runs its
//              work through desktop_blocking
// Each call starts from the argument text and ends with the answer's text,
// the same JSON work the floor does. Runs in a private temporary home.
//
//   build/bin/quillmere-dispatch-bench [rounds]

#include "app/command_handler.h"
#include "platform/testing/inline_shell.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "common/json.h"
#include "common/pools.h"
#include "common/testing/temp_home.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using Clock = std::chrono::steady_clock;

constexpr char const* kArgs = R"({"orvikId":"orvik-1","groupId":"group-1"})";

struct Road {
    char const* name;
    std::function<std::string()> call; // one call, start to answer text
    std::vector<double> micros {};
    double switches_per_call { 0 };
};

double at(std::vector<double> sorted, double q)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

long context_switches()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    platform::testing::NoEvents events;
    platform::testing::InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops });

    asio::thread_pool floor_pool(std::max(2u, std::thread::hardware_concurrency()));

    auto invoke = [&](char const* command) {
        std::promise<std::string> answered;
        auto answer = answered.get_future();
        handler->invoke(command, Json::parse(kArgs), [&answered](platform::InvokeResult result) {
            answered.set_value(result ? result->dump() : result.error().dump());
        });
        return answer.get();
    };

    std::array<Road, 4> roads { {
        { "floor",
          [&] {
              std::promise<std::string> answered;
              auto answer = answered.get_future();
              asio::post(floor_pool, [&answered] {
                  auto args = Json::parse(kArgs);
                  answered.set_value(Json(args["orvikId"].get<std::string>() + " not available").dump());
              });
              return answer.get();
          } },
        { "poolfloor",
          [&] {
              std::promise<std::string> answered;
              auto answer = answered.get_future();
              common::blocking_pool().submit([&answered] {
                  auto args = Json::parse(kArgs);
                  answered.set_value(Json(args["orvikId"].get<std::string>() + " not available").dump());
              });
              return answer.get();
          } },
        { "async", [&] { return invoke("desktop_contact_list"); } },
        { "blocking", [&] { return invoke("desktop_group_members"); } },
    } };

    // The answers are what the page would get; a road that broke would
    // measure nothing.
    for (auto& road : roads)
        if (road.call().empty()) {
            std::fprintf(stderr, "%s gave no answer\n", road.name);
            return 1;
        }

    for (int warm = 0; warm < 2000; ++warm)
        for (auto& road : roads)
            road.call();

    for (auto& road : roads)
        road.micros.reserve(static_cast<std::size_t>(rounds));
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < roads.size(); ++k) {
            auto& road = roads[(k + static_cast<std::size_t>(round)) % roads.size()];
            auto started = Clock::now();
            road.call();
            road.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }

    // Context switches of the whole process per call, each road on its own.
    constexpr int kCounted = 5000;
    for (auto& road : roads) {
        auto before = context_switches();
        for (int i = 0; i < kCounted; ++i)
            road.call();
        road.switches_per_call = static_cast<double>(context_switches() - before) / kCounted;
    }

    double floor_median = at(roads[0].micros, 0.5);
    double floor_p99 = at(roads[0].micros, 0.99);
    std::printf("%d interleaved rounds\n", rounds);
    std::printf("%-9s %10s %10s %8s %8s %12s\n", "road", "median_us", "p99_us", "x_med", "x_p99", "switches/call");
    for (auto& road : roads) {
        double median = at(road.micros, 0.5);
        double p99 = at(road.micros, 0.99);
        std::printf("%-9s %10.1f %10.1f %8.2f %8.2f %12.2f\n", road.name, median, p99, median / floor_median,
                    p99 / floor_p99, road.switches_per_call);
    }
    std::printf("blocking pool threads: %zu alive, %zu at most at once\n", common::blocking_pool().threads(),
                common::blocking_pool().peak_threads());
    return 0;
}
