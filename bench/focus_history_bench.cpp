// A Focus plan with 100 saved versions, each naming one reference file,
// against a stand-in: the desktop's known-materials read (ten history pages
// of ten, the materials collected) beside its floor, the same ten requests
// done bare; then one read of all ten pages as the page's history join takes
// them, printed for `focus_history_join_bench.mjs`. Rounds interleave;
// medians.
//   build/bin/quillmere-focus-history-bench [rounds]

#include "features/focus/focus_plans.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/transport.h"
#include "standin/testing/standin_process.h"
#include "bench/standin_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

constexpr char kRef[] = "FOC-0123456789ABCDEF";

// The write's result is dropped here; the count of 100 materials checked in main is what shows
// whether the plan arrived.
void seed(std::filesystem::path const& data_dir)
{
    Json revisions = Json::array();
    for (int i = 1; i <= 100; ++i) {
        // The prefix and 32 padded digits make 36 characters, 37 with the terminator. Padding also
        // makes the ids sort in the order of seq.
        char id[40];
        std::snprintf(id, sizeof id, "frv_%032d", i);
        // Each revision names its own path, week-1.md to week-100.md. Shared paths could leave
        // fewer than 100 distinct materials and trip the check in main.
        Json content { { "body", "Read the notes of week " + std::to_string(i) + " and list what changed since the last one." },
                       { "timezone", "Europe/Paris" },
                       { "trigger", { { "kind", "daily_at" }, { "times", Json::array({ "09:00" }) } } },
                       { "run_count_kind", "continuous" },
                       { "term", { { "kind", "trial_default" } } },
                       { "requested_scope", Json::array({ { { "kind", "material_file" },
                                                             { "value", "/home/owner/notes/week-" + std::to_string(i) + ".md" } } }) } };
        // Only the last revision is active, in step with the plan's generation of 100. The LL
        // suffix goes with a millisecond time too large for 32 bits.
        revisions.push_back({ { "seq", i }, { "revision_id", id }, { "status", i == 100 ? "active" : "superseded" },
                              { "source", "owner_local" }, { "created_at", 1'700'000'000'000LL + i }, { "content", content } });
    }
    Json plan { { "focus_ref", kRef }, { "generation", 100 }, { "state", "active" }, { "archived_at", nullptr },
                { "runs_consumed", 0 }, { "revisions", revisions } };
    (void)common::write_file_atomically(data_dir / "focus-plans.json", common::dump_json(Json { { "plans", Json::array({ plan }) } }));
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    testing::TempHome home;
    auto standins = bench_kit::serve_standins({ "o1" });
    if (!standins) {
        std::cerr << standins.error() << "\n";
        return 1;
    }
    auto& daemon = standins->daemons.front();
    seed(daemon->data_dir());
    auto record = daemon_link::record_for_orvik("o1");
    if (!record) {
        std::cerr << record.error() << "\n";
        return 1;
    }
    std::vector<double> known, floors;
    Json pages = Json::array();
    // The warm-up round passes through the same checks as the others, so a broken read stops the
    // run before anything is recorded.
    for (int round = -1; round < rounds; ++round) { // round -1 warms up
        auto start = Clock::now();
        auto materials = features::focus::focus_multi_known_materials(*record, "o1", std::string(kRef));
        double read = ms_since(start);
        if (!materials || materials->size() != 100) {
            std::cerr << "known materials: " << (materials ? std::to_string(materials->size()) : materials.error()) << "\n";
            return 1;
        }
        start = Clock::now();
        Json bare = Json::array();
        // after takes 0, 10, up to 90, which makes ten requests. The first body reads
        // {"focus_ref":"FOC-0123456789ABCDEF","after_seq":0,"limit":10}.
        for (int after = 0; after < 100; after += 10) {
            auto page = daemon_link::request_json(*record, "POST", "/api/v1/focus/multi/history",
                                                  R"({"focus_ref":")" + std::string(kRef) + R"(","after_seq":)"
                                                      + std::to_string(after) + R"(,"limit":10})",
                                                  std::chrono::seconds(4));
            if (!page) {
                std::cerr << "bare page failed\n";
                return 1;
            }
            // Wrapping the page happens inside the floor's timer, so the floor is the requests
            // plus this small assembly.
            bare.push_back(Json { { "outcome", "answered" }, { "orvik_id", "o1" }, { "data", (*page)["data"] } });
        }
        double floor = ms_since(start);
        // The warm-up's times are dropped but its pages are kept, so the file written at the end
        // does not depend on the number of rounds.
        if (round < 0) {
            pages = std::move(bare);
            continue;
        }
        known.push_back(read);
        floors.push_back(floor);
    }
    std::printf("Focus plan with 100 saved versions, ten history pages of ten, median of %d rounds (ms)\n", rounds);
    std::printf("%-36s %9.2f\n", "known-materials read (100 paths)", median(known));
    std::printf("%-36s %9.2f\n", "floor: the ten page requests bare", median(floors));
    // An optional second argument names the file for the pages; without it they are discarded. To
    // give it, rounds must be given too.
    if (argc > 2)
        (void)common::write_file_atomically(argv[2], common::dump_json(pages));
    return 0;
}
