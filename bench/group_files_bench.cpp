// The rows of one desktop_group_files answering 1,000 entries: the row
// building alone over the daemon's parsed payload, and the whole command
// through the handler against a stand-in daemon serving that list. Rounds
// are interleaved; medians are the figures to quote. Run by hand:
//   build/bin/quillmere-group-files-bench [rounds]

#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "features/groups/group_files.h"
#include "standin/testing/standin_process.h"
#include "bench/standin_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

constexpr int kEntries = 1000;
char const* const kStates[] = { "waiting_upload", "receiving", "complete", "busy" };

// Returns the payload in the shape the row builder takes, with the group's id beside its files.
Json files()
{
    Json list = Json::array();
    for (int i = 0; i < kEntries; ++i) {
        char id[32];
        // Entry 10 becomes 000000000000100a-000a: 21 characters and a terminator, within the 32
        // bytes. The index in both halves keeps the ids distinct.
        std::snprintf(id, sizeof id, "%016x-%04x", 0x1000 + i, i);
        // The states cycle, 250 entries each. Only entries with i % 4 == 1, the receiving ones,
        // have a nonzero received_bytes.
        list.push_back(Json { { "fanout_id", id }, { "file_name", "report-" + std::to_string(i) + ".pdf" },
                              { "file_size", 100000 + i }, { "counted_bytes", 100000 + i },
                              { "sentence", "The sharer's computer is online, so this file can arrive directly." },
                              { "sharer", "Ann" }, { "share_expires_at", 1'800'000'000 }, { "state", kStates[i % 4] },
                              { "received_bytes", i % 4 == 1 ? 500 : 0 } });
    }
    return Json { { "group_id", "g" }, { "files", std::move(list) } };
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    quillmere::testing::TempHome home;
    auto standins = bench_kit::serve_standins({ "o1" });
    if (!standins) {
        std::fprintf(stderr, "%s\n", standins.error().c_str());
        return 1;
    }
    // The room makes o1 a carrier of g, the pair the command below asks for.
    Json room { { "group_id", "g" }, { "carriers", Json::array({ "o1" }) } };
    (void)common::write_file_atomically(standin::testing::control_dir() / "groups.json",
                                        Json { { "rooms", Json::array({ room }) } }.dump());
    // Nested by orvik and then by group. The payload is copied into the file and stays here for
    // the direct calls.
    auto payload = files();
    (void)common::write_file_atomically(standin::testing::control_dir() / "group_files.json",
                                        Json { { "files", { { "o1", { { "g", payload } } } } } }.dump());
    app::testing::HandlerHarness shell;

    std::vector<double> rows, command;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // Every round passes the same payload object, so the figures are comparable only while the
        // projection leaves it unchanged.
        auto answer = features::groups::group_files_projection(payload, "o1", "g");
        rows.push_back(ms_since(start));
        if (!answer || (*answer)["files"].size() != kEntries) {
            std::fprintf(stderr, "row building lost rows\n");
            return 1;
        }
        start = Clock::now();
        auto read = shell.call("desktop_group_files", Json { { "orvikId", "o1" }, { "groupId", "g" } });
        command.push_back(ms_since(start));
        // The timer has already stopped, so counting the rows costs the figure nothing. A refused
        // command and a short list both end the run.
        if (!read || (*read)["files"].size() != kEntries) {
            std::fprintf(stderr, "command failed\n");
            return 1;
        }
    }
    std::printf("desktop_group_files, %d entries, %d rounds (median ms)\n", kEntries, rounds);
    std::printf("  row building: %.3f\n", median(rows));
    std::printf("  whole command through the handler and the stand-in: %.3f\n", median(command));
    return 0;
}
