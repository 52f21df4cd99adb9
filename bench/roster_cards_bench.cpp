// One projection snapshot build over a root of 200 orviks, each with a role
// card (with a boundary contract) and 50 card proposals waiting, none of
// them serving: what the cards and proposals cost the roster. 20
// repetitions of one build each; the median is the figure to quote.

#include "daemon_link/projection_snapshot.h"
#include "common/testing/temp_home.h"
#include "tests/projection/fixtures.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmere;
using namespace quillmere::projection_testing;

constexpr int kOrviks = 200;
// Waiting proposals per orvik, so a full snapshot carries 200 * 50 = 10,000 clearances.
constexpr int kProposals = 50;

// Writes each orvik's card and proposals into its folder, then the records of all of them in a
// single write at the end.
void lay_out_root()
{
    Json records = Json::array();
    for (int i = 0; i < kOrviks; ++i) {
        auto id = "orvik-" + std::to_string(i);
        auto folder = orvik_folder(id);
        // Nothing in this bench listens on stopped.sock, which is what keeps every orvik in the
        // not-serving state.
        records.push_back(Json { { "orvik_id", id }, { "display_name", "Orvik " + std::to_string(i) },
                                 { "data_dir", folder.string() }, { "ipc_transport", "uds" },
                                 { "ipc_endpoint", (folder / "stopped.sock").string() } });
        Json card = { { "role", "Researcher for the team's weekly reading." },
                      { "ways", "Reports daily and asks before anything that cannot be undone." },
                      { "boundaries", "No purchases." },
                      { "boundary_contract", { { "version", "1.1" }, { "boundary_source", "owner" },
                                               { "enforced", true }, { "scope", "Work hours" } } } };
        write_orvik_file(id, "card.json", common::dump_json(card));
        std::string proposals;
        // One JSON object per line. The ids p-0 to p-49 repeat in every orvik, so the clearance
        // count below holds only while equal ids of different orviks stay separate entries.
        for (int p = 0; p < kProposals; ++p)
            proposals += common::dump_json(Json { { "proposal_id", "p-" + std::to_string(p) }, { "section", "ways" },
                                                  { "proposed_text", "Reports twice a day, version " + std::to_string(p) },
                                                  { "note", "asked by the owner" }, { "created_at", "2026-12-01" },
                                                  { "host_id", "host-1" } })
                + "\n";
        write_orvik_file(id, "card_proposals.jsonl", proposals);
    }
    write_orviks(records);
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Must exist before the root is laid out and last until the benchmarks have run: registering
    // only stores the lambda, which reads the root later.
    quillmere::testing::TempHome home;
    lay_out_root();
    // One iteration per repetition means the lambda runs anew for each build, so each starts with
    // a fresh `live`, constructed outside the timed loop. Real time also counts waiting and work
    // on other threads.
    benchmark::RegisterBenchmark("snapshot/200-orviks/cards-and-50-proposals", [](benchmark::State& state) {
        daemon_link::ProjectionLive live;
        for (auto _ : state) {
            auto snapshot = daemon_link::build_snapshot(live);
            // A build that dropped orviks or proposals would look faster, so a wrong count turns
            // the run into an error instead of a figure.
            if (!snapshot || snapshot->roster.size() != kOrviks
                || snapshot->clearances.size() != static_cast<std::size_t>(kOrviks * kProposals))
                state.SkipWithError("snapshot did not carry every orvik and proposal");
            benchmark::DoNotOptimize(snapshot);
        }
    })->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
