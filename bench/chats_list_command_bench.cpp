// The Chats list command (desktop_conversation_summaries' blocking work,
// forced, and its answer put in the reply's envelope as the window sends
// it) over a 2,000-record listing from the stand-in's command line, beside
// its floor in the same rounds: the one command-line run it makes, alone.
// Four cases:
// the same listing every time, one record changed between reads, one record
// changed and moved to the front (every record before it then stands one
// place later), and, for reference, the row and digest building from
// scratch (the listing parsed and built as a first read does). "own CPU"
// is the processor time the command takes beyond what its run takes in
// this process, the part of the ratio that the load does not inflate.
//   build/bin/quillmere-chats-list-command-bench [rounds]

#include "features/conversations/conversation_rows.h"
#include "platform/bridge.h"
#include "features/conversations/conversation_summaries.h"
#include "runtime/agentd_runner.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "bench/list_fixtures.h"

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using Clock = std::chrono::steady_clock;
namespace conv = features::conversations;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time: on a loaded machine it tells the command's
// own work from the waiting that the load adds to both columns.
double thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The listing with its changed record first.
Json moved_first(Json answer)
{
    auto& records = answer["conversations"];
    auto at = 7 * 100 + 42;
    Json record = records[at];
    records.erase(records.begin() + at);
    records.insert(records.begin(), std::move(record));
    return answer;
}

void script(std::string const& text)
{
    standin::testing::write_script(Json { { "rules",
                                            { Json { { "cli", Json::array({ "orvik", "conversations" }) },
                                                     { "stdout", text } } } } });
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    testing::TempHome home;
    testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    std::string const texts[3] = { common::dump_json(bench_kit::chats_listing(0)),
                                   common::dump_json(bench_kit::chats_listing(1)),
                                   common::dump_json(moved_first(bench_kit::chats_listing(1))) };
    std::vector<std::string> const args { "orvik", "conversations", "--json" };

    std::printf("Chats list command over 2,000 records, median of %d interleaved rounds (ms)\n", rounds);
    std::printf("%-22s %9s %9s %8s %10s\n", "listing", "command", "CLI run", "ratio", "own CPU");
    struct Case {
        char const* name;
        int other; // the listing every second round reads
    };
    for (auto const& [name, other] : { Case { "unchanged", 0 }, Case { "one record changed", 1 },
                                       Case { "changed, moved first", 2 } }) {
        std::vector<double> commands, runs, own;
        std::size_t sink = 0;
        for (int round = -1; round < rounds; ++round) { // round -1 warms up
            script(texts[round % 2 == 0 ? 0 : other]);
            auto start = Clock::now();
            auto cpu = thread_cpu_ms();
            auto run = runtime::run_agentd_json_text(args, std::nullopt, "conversation summaries");
            double floor = ms_since(start);
            double floor_cpu = thread_cpu_ms() - cpu;
            start = Clock::now();
            cpu = thread_cpu_ms();
            auto answer = conv::conversation_summaries_blocking(true);
            if (answer)
                sink += platform::reply_text(std::move(*answer)).size();
            double command = ms_since(start);
            double command_cpu = thread_cpu_ms() - cpu;
            if (!run || !answer) {
                std::fprintf(stderr, "the listing failed: %s\n",
                             !run ? run.error().c_str() : answer.error().legacy_message.c_str());
                return 1;
            }
            if (round < 0)
                continue;
            runs.push_back(floor);
            commands.push_back(command);
            // The processor time the command spends beyond starting and
            // reading its one run, which the floor spends too.
            own.push_back(command_cpu - floor_cpu);
        }
        std::printf("%-22s %9.2f %9.2f %7.2fx %10.2f\n", name, median(commands), median(runs),
                    median(commands) / median(runs), median(own));
        if (sink == 0)
            return 1;
    }

    // For reference: what a first read builds from the same text, no run.
    std::vector<double> scratch;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto parsed = runtime::parse_agentd_answer(texts[0], "conversation summaries");
        auto built = conv::conversation_summaries_payload(*parsed, 1);
        auto digests = conv::listed_activity_digests(*parsed);
        auto text = common::dump_json(built);
        scratch.push_back(ms_since(start));
        if (digests.empty() || text.empty())
            return 1;
    }
    std::printf("%-22s %9.2f\n", "built from scratch", median(scratch));
    return 0;
}
