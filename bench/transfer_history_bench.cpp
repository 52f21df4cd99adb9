// One desktop_transfer_history of a 2,000-file conversation through the
// command handler, against a stand-in daemon serving one orvik; half the
// rows are outgoing with an allowance view, every row carries a read-exact
// block. The median is the figure to quote; beside it the desktop's own
// share, the normalisation of the same 2,000 records. Run by hand:
//   build/bin/quillmere-transfer-history-bench [rounds]

#include "common/json_text.h"
#include "app/command_handler.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_state.h"
#include "features/transfers/transfer_rows.h"
#include "features/focus/drop_scope.h"
#include "platform/testing/inline_shell.h"
#include "standin/testing/standin_process.h"
#include "bench/list_fixtures.h"
#include "bench/standin_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

// Sizes the seeded store and the rows-only input, and is the count both checks compare against, so
// changing it here keeps them in step.
constexpr int kRows = 2000;

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    auto standins = bench_kit::serve_standins({ "o1" });
    if (!standins) {
        std::fprintf(stderr, "%s\n", standins.error().c_str());
        return 1;
    }
    auto& daemon = standins->daemons.front();
    Json store { { "transfers", { { "c1", bench_kit::transfer_records(kRows) } } }, { "offers", Json::array() } };
    if (!common::write_file_atomically(daemon->data_dir() / "transfers.json", store.dump())) {
        std::fprintf(stderr, "could not seed the transfers\n");
        return 1;
    }

    platform::testing::NoEvents events;
    platform::testing::InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops });
    Json const args { { "orvikId", "o1" }, { "contactId", "c1" } };
    // Turns the callback into a blocking call: get() waits until the handler has answered, which
    // also keeps the promise captured by reference alive until then. A second answer to one call
    // would make set_value throw.
    auto read = [&]() -> platform::InvokeResult {
        std::promise<platform::InvokeResult> answered;
        auto answer = answered.get_future();
        handler->invoke("desktop_transfer_history", args,
                        [&answered](platform::InvokeResult result) { answered.set_value(std::move(result)); });
        return answer.get();
    };

    // The answer must be what the page would get, or nothing is measured.
    auto first = read();
    // The answer may come as text already written out rather than as a tree, so it is parsed
    // before its members are looked at. Text that does not parse becomes null, whose "transfers"
    // has size 0, and the check below then refuses it.
    if (first)
        if (auto text = common::prewritten_json_text(*first))
            first = common::parse_json(*text).value_or(Json());
    // The size is compared first, so row 0 is indexed only when there are 2,000 rows.
    if (!first || (*first)["transfers"].size() != kRows || !(*first)["transfers"][0]["send_quota"].is_object()) {
        std::fprintf(stderr, "history read failed: %s\n", first ? first->dump().substr(0, 300).c_str()
                                                                : first.error().dump().c_str());
        return 1;
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        auto at = Clock::now();
        // Only the call is timed; prewritten text is left unparsed here. The checked read above
        // stays out of the figures.
        auto answer = read();
        times.push_back(ms_since(at));
        if (!answer) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
    }
    std::vector<double> rows_only;
    auto const records = bench_kit::transfer_records(kRows);
    for (int round = 0; round < rounds; ++round) {
        // Normalising consumes its argument, so each round gets its own copy, made before the
        // clock starts.
        auto copy = records;
        auto at = Clock::now();
        auto rows = features::transfers::normalize_transfer_rows(std::move(copy));
        rows_only.push_back(ms_since(at));
        if (rows.size() != kRows) {
            std::fprintf(stderr, "normalisation dropped rows\n");
            return 1;
        }
    }
    // With the default 20 rounds the median is values[10] of the sorted times, the eleventh
    // smallest.
    std::printf("desktop_transfer_history, %d rows, %d rounds: median %.2f ms (min %.2f, max %.2f)\n", kRows, rounds,
                median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    // Measured in a loop of its own on fresh fixture records, not cut out of the calls timed
    // above.
    std::printf("  of which the row normalisation alone: median %.2f ms\n", median(rows_only));
    return 0;
}
