// The merged phone list's own work over 20 orviks' answers of 50 phones
// each (half of each orvik's phones shared with the next orvik, every row
// carrying a first-use record): annotating every answer with its orvik,
// merging the side answers into the home answer by phone id and rank, and
// folding the teammates' first-use maps in. Beside it, the floor: copying
// the same 20 answers, which the merge cannot do without. Run by hand:
//   build/bin/quillmere-owner-device-merge-bench

#include "features/devices/home_first_use.h"
#include "features/devices/owner_device_surface.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using quillmere::common::Json;
namespace devices = quillmere::features::devices;

constexpr int kOrviks = 20;
constexpr int kPhones = 50;

Json first_use()
{
    return Json { { "schema", "quillmere.home_first_use.v1" }, { "transport_mode", "home" }, { "same_home", "same" },
                  { "target_authorization", "ready" }, { "reason", nullptr }, { "history_address", "absent" },
                  { "history_contact_id", nullptr }, { "next_action", "open_empty_conversation" } };
}

std::vector<Json> answers()
{
    std::vector<Json> out;
    for (int orvik = 0; orvik < kOrviks; ++orvik) {
        Json rows = Json::array();
        for (int phone = 0; phone < kPhones; ++phone) {
            int id = orvik * kPhones / 2 + phone;
            rows.push_back(Json { { "id", "phone-" + std::to_string(id) }, { "name", "Phone " + std::to_string(id) },
                                  { "status", (id + orvik) % 7 == 0 ? "revoked" : "active" },
                                  { "presence", "online" }, { "last_seen_at", 1'700'000'000 + id * 10 + orvik },
                                  { "home_first_use", first_use() } });
        }
        out.push_back(Json { { "data", { { "devices", std::move(rows) }, { "active_count", 0 }, { "revoked_count", 0 } } } });
    }
    return out;
}

void MergeAnnotateFold(benchmark::State& state)
{
    auto const given = answers();
    for (auto _ : state) {
        auto all = given;
        for (int orvik = 0; orvik < kOrviks; ++orvik)
            devices::annotate_home_first_use_by_orvik(all[orvik], "o" + std::to_string(orvik));
        Json home = std::move(all[0]);
        std::vector<Json> sides(std::make_move_iterator(all.begin() + 1), std::make_move_iterator(all.begin() + kOrviks / 2));
        std::vector<Json> extra(std::make_move_iterator(all.begin() + kOrviks / 2), std::make_move_iterator(all.end()));
        devices::merge_owner_device_surface(home, sides);
        devices::fold_home_first_use_by_orvik(home, extra);
        benchmark::DoNotOptimize(home);
    }
}
BENCHMARK(MergeAnnotateFold)->Unit(benchmark::kMillisecond);

void FloorCopyOfTheAnswers(benchmark::State& state)
{
    auto const given = answers();
    for (auto _ : state) {
        auto all = given;
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(FloorCopyOfTheAnswers)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
