// One orvik's read (desktop_contact_history's blocking work) with 2 and
// with 100 registered orviks, every one served by a stand-in, while the
// daemons answer the snapshot's duty question after 0 and after 20 ms;
// beside its floor measured in the same rounds: the read's own exchange,
// the same tool call sent straight to the same daemon. For reference, the
// same exchange after a whole snapshot build, as the lookup once was, and
// the lookup alone. Rounds interleave them so a busy machine tilts none;
// medians. "paired" is the median of each round's read over that round's
// floor: on a loaded machine the exchange's time swings between rounds, and
// a read and the floor taken side by side swing together.
//   build/bin/quillmere-one-orvik-read-bench [rounds]

#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/conversations/contact_history.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "bench/standin_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

constexpr int kMostOrviks = 100;


}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    testing::TempHome home;
    auto standins = bench_kit::serve_standins(bench_kit::numbered_ids("orvik-", kMostOrviks));
    if (!standins) {
        std::cerr << standins.error() << "\n";
        return 1;
    }
    auto const& records = standins->records;
    // The orvik read is the last in the registry, behind every other one.
    auto const target = records.back()["orvik_id"].get<std::string>();
    daemon_link::ProjectionLive live;

    std::printf("one orvik's contact history, median of %d interleaved rounds (ms)\n", rounds);
    std::printf("%-7s %-10s %9s %9s %8s %14s %8s %8s\n", "orviks", "duty", "read", "floor", "ratio", "via snapshot",
                "lookup", "paired");
    for (int count : { 2, kMostOrviks }) {
        standin::testing::write_registry(std::vector<Json>(records.end() - count, records.end()));
        // The registry as an owner's computer holds it between changes: the
        // lookup keeps its parsed copy only once the file is older than the
        // file system's timestamp grain (a copy read sooner could miss a
        // second write within the same stamp), so the rounds start after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        auto record = daemon_link::registry_record_for_projection_bot(*daemon_link::projection_bot_for(live, target));
        for (int delay : { 0, 20 }) {
            standin::testing::write_script(Json {
                { "rules",
                  { Json { { "method", "POST" }, { "path", "/api/v1/owner-line/duty" }, { "delay_ms", delay },
                           { "body", { { "duty_sessions", 1 } } } } } } });
            std::vector<double> reads, floors, whole, lookups, pairs;
            for (int round = -1; round < rounds; ++round) { // round -1 warms up
                // The read and its floor take turns going first: the first
                // exchange after the whole snapshot below meets a daemon
                // still settling from it, and neither side should always pay.
                std::expected<Json, gateway::DaemonToolPayloadFailure> history, page;
                double read = 0, floor = 0;
                auto time_read = [&] {
                    auto start = Clock::now();
                    history = features::conversations::contact_history_blocking(live, target, "c1", "");
                    read = ms_since(start);
                };
                auto time_floor = [&] {
                    auto start = Clock::now();
                    page = daemon_link::daemon_read_tool_call(record, "message_history", Json { { "contact_id", "c1" } },
                                                              std::chrono::seconds(8));
                    floor = ms_since(start);
                };
                if (round % 2 == 0) {
                    time_read();
                    time_floor();
                } else {
                    time_floor();
                    time_read();
                }
                // The lookup alone, the part of the read that is not its
                // exchange, between the two.
                auto looked = Clock::now();
                auto row = daemon_link::projection_bot_for(live, target);
                double lookup = ms_since(looked);
                auto start = Clock::now();
                auto snapshot = daemon_link::build_snapshot(live);
                auto again = daemon_link::daemon_read_tool_call(record, "message_history", Json { { "contact_id", "c1" } },
                                                                std::chrono::seconds(8));
                double via_snapshot = ms_since(start);
                if (!history || !page || !row || !snapshot || !again) {
                    std::cerr << "the read failed: "
                              << (!history ? "history: " + history.error().legacy_message
                                  : !page  ? "floor: " + page.error().legacy_message
                                  : !row   ? "lookup: " + row.error()
                                  : !snapshot ? "snapshot: " + snapshot.error()
                                              : "after the snapshot: " + again.error().legacy_message)
                              << "\n";
                    return 1;
                }
                if (round < 0)
                    continue;
                reads.push_back(read);
                floors.push_back(floor);
                whole.push_back(via_snapshot);
                lookups.push_back(lookup);
                pairs.push_back(read / floor);
            }
            std::printf("%-7d %4d ms %12.2f %9.2f %7.2fx %14.2f %8.3f %7.2fx\n", count, delay, median(reads),
                        median(floors), median(reads) / median(floors), median(whole), median(lookups), median(pairs));
        }
    }
    standins->daemons.clear();
    return 0;
}
