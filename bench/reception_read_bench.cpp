// Chats' roster-wide reception read: the page asks every live orvik's
// reception snapshot at once, and each daemon answers its pairing check
// after 200 ms. Wall time until the last of 20 answers, through the command
// handler against 20 stand-ins, beside its floor in the same rounds: one
// orvik's snapshot alone (read in parallel, the whole roster should cost
// about one read). Medians of interleaved rounds:
//   build/bin/quillmere-reception-read-bench [rounds]

#include "app/testing/handler_harness.h"
#include "common/json_text.h"
#include "common/testing/temp_home.h"
#include "standin/testing/standin_process.h"
#include "bench/standin_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

constexpr int kOrviks = 20;
constexpr int kCheckDelayMs = 200;


// Every orvik's snapshot asked at once, as the page asks them; true when
// each answered with its reception view.
bool read_all(app::testing::HandlerHarness& harness, std::vector<std::string> const& ids)
{
    std::vector<std::future<platform::InvokeResult>> answers;
    for (auto const& id : ids) {
        auto promise = std::make_shared<std::promise<platform::InvokeResult>>();
        answers.push_back(promise->get_future());
        harness.handler->invoke("desktop_reception_snapshot", Json { { "orvikId", id } },
                                [promise](platform::InvokeResult result) { promise->set_value(std::move(result)); });
    }
    bool all = true;
    for (auto& answer : answers) {
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return false;
        auto result = answer.get();
        // The snapshot comes written once as the page's text.
        if (result)
            if (auto text = common::prewritten_json_text(*result))
                result = common::parse_json(*text).value_or(Json());
        bool read = result && result->contains("pending_requests")
            && ((*result)["pairing_status_error"].is_null() || (*result)["pairing_status_error"] == "");
        if (!read)
            std::cerr << (result ? common::dump_json(*result) : common::dump_json(result.error())) << "\n";
        all = all && read;
    }
    return all;
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    quillmere::testing::TempHome home;
    auto const ids = bench_kit::numbered_ids("orvik-", kOrviks);
    auto standins = bench_kit::serve_standins(ids);
    if (!standins) {
        std::cerr << standins.error() << "\n";
        return 1;
    }
    standin::testing::write_script(Json { { "rules",
                                            { Json { { "tool", "pairing_check" }, { "delay_ms", kCheckDelayMs } } } } });
    app::testing::HandlerHarness harness;
    std::vector<double> roster, floors;
    for (int round = -1; round < rounds; ++round) { // round -1 warms up
        auto start = Clock::now();
        bool all = read_all(harness, ids);
        double whole = ms_since(start);
        start = Clock::now();
        bool one = read_all(harness, { ids.front() });
        double alone = ms_since(start);
        if (!all || !one) {
            std::cerr << "a snapshot failed\n";
            return 1;
        }
        if (round < 0)
            continue;
        roster.push_back(whole);
        floors.push_back(alone);
    }
    std::printf("roster-wide reception read, %d orviks, pairing check after %d ms: median %.1f ms over %d rounds "
                "(floor, one orvik's read: %.1f ms; %.2fx)\n",
                kOrviks, kCheckDelayMs, median(roster), rounds, median(floors), median(roster) / median(floors));
    standins->daemons.clear();
    return 0;
}
