// One desktop_group_history of a 200-entry page, half of them attachment
// cards, through the command handler with 20 registered orviks whose
// stand-in daemons serve; beside it the projection snapshot each group
// command builds once, measured alone over the same orviks. Rounds are
// interleaved; medians are the figures to quote. Run by hand:
//   build/bin/quillmere-group-history-bench [rounds]

#include "app/command_handler.h"
#include "common/files.h"
#include "common/json_text.h"
#include "platform/bridge.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/projection_state.h"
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
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;

constexpr int kOrviks = 20;
constexpr int kEntries = 200;

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());

    auto const ids = bench_kit::numbered_ids("o", kOrviks, 1);
    auto standins = bench_kit::serve_standins(ids);
    if (!standins) {
        std::fprintf(stderr, "%s\n", standins.error().c_str());
        return 1;
    }
    Json carriers = ids;
    Json room { { "group_id", "g" }, { "name", "Plans" }, { "carriers", carriers },
                { "history", bench_kit::group_history_entries(kEntries) } };
    if (!common::write_file_atomically(standin::testing::control_dir() / "groups.json",
                                       Json { { "rooms", Json::array({ room }) } }.dump())) {
        std::fprintf(stderr, "could not seed the rooms\n");
        return 1;
    }

    platform::testing::NoEvents events;
    platform::testing::InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops });

    Json const args { { "orvikId", "o7" }, { "groupId", "g" }, { "limit", kEntries } };
    auto read_page = [&]() -> platform::InvokeResult {
        std::promise<platform::InvokeResult> answered;
        auto answer = answered.get_future();
        handler->invoke("desktop_group_history", args,
                        [&answered](platform::InvokeResult result) { answered.set_value(std::move(result)); });
        return answer.get();
    };

    // The page must be what the page would get, or nothing is measured.
    // The answer comes written once as the page's text.
    auto read = read_page();
    auto text = read ? common::prewritten_json_text(*read) : std::nullopt;
    auto first = text ? common::parse_json(*text) : std::unexpected(std::string("no page text"));
    if (!first || (*first)["entries"].size() != kEntries) {
        std::fprintf(stderr, "history read failed: %s\n", read ? read->dump().c_str() : read.error().dump().c_str());
        return 1;
    }
    std::size_t cards = 0;
    for (auto const& entry : (*first)["entries"])
        cards += entry["attachment"].is_object();
    if (cards != kEntries / 2) {
        std::fprintf(stderr, "expected %d cards, read %zu\n", kEntries / 2, cards);
        return 1;
    }

    std::vector<double> whole, snapshot;
    for (int round = 0; round < rounds; ++round) {
        auto started = Clock::now();
        // Read and put in the reply's envelope, as the window sends it.
        auto page = read_page();
        bool read_whole = page.has_value();
        auto sent = platform::reply_text(std::move(page));
        whole.push_back(bench_kit::ms_since(started));
        started = Clock::now();
        auto built = daemon_link::build_snapshot(projection);
        snapshot.push_back(bench_kit::ms_since(started));
        if (!read_whole || sent.empty() || !built) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
    }
    auto whole_ms = median(whole);
    auto snapshot_ms = median(snapshot);
    std::printf("desktop_group_history, %d entries (%zu cards), %d orviks, %d rounds\n", kEntries, cards, kOrviks,
                rounds);
    std::printf("  median whole command  %.3f ms\n", whole_ms);
    std::printf("  median snapshot build %.3f ms (%.0f%% of the command)\n", snapshot_ms,
                whole_ms > 0 ? 100.0 * snapshot_ms / whole_ms : 0.0);
    return 0;
}
