// From a daemon's byte to its reading "cancelled": a serving stand-in asks
// the confirmation server (its recording window, main-thread work inline)
// to present a code, then sends one byte; the stand-in times from its byte
// to the answer line. Median of the rounds, beside its floor in the same
// run: one byte answered by one line between two threads over a socket pair.
// Exits 1 when the median passes the 150 ms budget.
//   build/bin/quillmere-confirmation-cancel-bench [rounds]

#include "common/json.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "notify/confirmation.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"
#include "platform/testing/inline_shell.h"
#include "platform/testing/recording_confirmation_window.h"
#include "standin/testing/standin_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using namespace std::chrono_literals;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One byte in, one status line out, between two threads.
double floor_ms()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    std::thread answerer([fd = pair[1]] {
        pollfd pfd { fd, POLLIN, 0 };
        char byte = 0;
        if (::poll(&pfd, 1, 2000) > 0 && ::read(fd, &byte, 1) == 1) {
            static char const line[] = "{\"status\":\"cancelled\",\"request_id\":\"r1\"}\n";
            (void)!::write(fd, line, sizeof line - 1);
        }
    });
    // The answerer is waiting in its poll before the clock starts.
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    (void)!::write(pair[0], "x", 1);
    char buffer[128];
    (void)!::read(pair[0], buffer, sizeof buffer);
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    answerer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return elapsed;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string());
    platform::testing::InlineMainThread main_thread;
    platform::testing::RecordingConfirmationWindow window;

    auto daemon = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
    if (!daemon) {
        std::fprintf(stderr, "stand-in: %s\n", daemon.error().c_str());
        return 2;
    }
    auto record = (*daemon)->registry_record();
    record["display_name"] = "Ada";
    standin::testing::write_registry({ record });
    // The stand-in's handoff socket must serve before the server can check
    // the asker against it.
    for (int i = 0; i < 500; ++i) {
        if (auto fd = notify::connect_unix(notify::notification_endpoint((*daemon)->data_dir()), 100ms)) {
            ::close(*fd);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    notify::native_confirmation::prepare(home.path() / ".quillmere", main_thread, window,
                                         notify::native_confirmation::Environment { [] { return true; }, {} });
    auto asker = daemon_link::record_for_orvik("o1");
    if (!asker) {
        std::fprintf(stderr, "registry: %s\n", asker.error().c_str());
        return 2;
    }

    // The window stays up while the daemon is quiet: the cancel timed below
    // is the byte's, not one the watch would have sent anyway.
    {
        Json body { { "request", Json { { "request_id", "r1" } } }, { "then", "wait" }, { "wait_ms", 500 } };
        auto answer = daemon_link::request_json(*asker, "POST", "/__standin/native-confirmation",
                                                common::dump_json(body), 20s);
        if (!answer || (*answer)["lines"].size() != 2) {
            std::fprintf(stderr, "a quiet daemon's window did not stay up: %s\n",
                         answer ? common::dump_json(*answer).c_str() : answer.error().c_str());
            return 2;
        }
        for (int i = 0; i < 200 && window.visible(); ++i)
            std::this_thread::sleep_for(5ms);
    }

    std::vector<double> cancel_ms;
    std::vector<double> floors;
    for (int round = 0; round < rounds; ++round) {
        Json body { { "request", Json { { "request_id", "r1" } } }, { "then", "byte" } };
        auto answer = daemon_link::request_json(*asker, "POST", "/__standin/native-confirmation",
                                                common::dump_json(body), 20s);
        auto lines = answer ? (*answer)["lines"] : Json();
        if (!answer || lines.size() != 3 || lines[2] != R"({"status":"cancelled","request_id":"r1"})"
            || !(*answer)["then_to_next_ms"].is_number()) {
            std::fprintf(stderr, "round %d: %s\n", round,
                         answer ? common::dump_json(*answer).c_str() : answer.error().c_str());
            return 2;
        }
        cancel_ms.push_back((*answer)["then_to_next_ms"].get<double>());
        floors.push_back(floor_ms());
        // The window of this round is withdrawn before the next one asks.
        for (int i = 0; i < 200 && window.visible(); ++i)
            std::this_thread::sleep_for(5ms);
    }
    notify::native_confirmation::stop();
    double result = median(cancel_ms);
    std::printf("byte to cancelled: median %.2f ms over %d rounds (min %.2f, max %.2f); floor %.3f ms; budget 150 ms\n",
                result, rounds, *std::ranges::min_element(cancel_ms), *std::ranges::max_element(cancel_ms),
                median(floors));
    return result <= 150.0 ? 0 : 1;
}
