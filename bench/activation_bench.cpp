// One activation attestation (desktop_activation_attestation's blocking
// work) against a stand-in serving a 200-entry owner line, with a
// 500-record bindings.json whose live seat is the last; the identity probe's
// one run of the daemon executable measured apart; beside the floor of the
// same reads done bare (the owner-line read, the binding store, the
// readiness and identity exchanges). Rounds interleave; medians.
//   build/bin/quillmere-activation-bench [rounds]

#include "features/focus/activation.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/transport.h"
#include "runtime/runtime_start.h"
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

// Wall-clock time since the epoch, used only for the stamps that go into bindings.json; the
// measured spans use Clock instead.
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes owner-line.json with 198 filler notes, then one order and its reply, which makes the 200
// entries. The order's note_id is the task that main later asks about, so the same string has to
// reach this function, write_bindings and the request.
void seed(std::filesystem::path const& data_dir, std::string const& task)
{
    Json notes = Json::array();
    // Fillers alternate by parity: note 0 is an order, note 1 a report. Their created_at runs from
    // 1000 to 1197, below the 1999 that the bare owner-line read passes as last_check_at.
    for (int i = 0; i < 198; ++i)
        notes.push_back({ { "note_id", "n" + std::to_string(i) }, { "created_at", 1000 + i }, { "direction", i % 2 ? "report" : "order" },
                          { "body", "note " + std::to_string(i) }, { "delivered_at", 1000 + i }, { "replied_at", 1001 + i } });
    notes.push_back({ { "note_id", task }, { "created_at", 2000 }, { "direction", "order" }, { "binding_id", "seat" },
                      { "delivered_at", 2001 }, { "replied_at", 2002 } });
    // The reply is tied to the order through reply_to, and both carry the binding_id "seat", the
    // one active record that write_bindings stores.
    notes.push_back({ { "note_id", "r" }, { "created_at", 2002 }, { "direction", "report" }, { "kind", "reply" },
                      { "reply_to", task }, { "binding_id", "seat" } });
    (void)common::write_file_atomically(data_dir / "owner-line.json", common::dump_json(Json { { "notes", notes } }));
}

// Replaces the whole store each time it is called, so the stamps of the active record are current
// while the other 499 records stay the same.
void write_bindings(std::string const& task)
{
    Json records = Json::array();
    for (int i = 0; i < 499; ++i)
        records.push_back({ { "binding_id", "old-" + std::to_string(i) }, { "orvik_id", "o1" }, { "state", "retired" },
                            { "last_seen_ms", 1 }, { "ttl_secs", 60 } });
    // The lease is stamped now with 600 seconds to live, against a stamp of 1 and 60 seconds in
    // the retired records. The epoch entry for the task holds "inst", the same value as
    // runtime_instance_id; change the two together. Note that last_seen_ms is a number but
    // runtime_last_seen_ms is a string.
    records.push_back({ { "binding_id", "seat" }, { "orvik_id", "o1" }, { "state", "active" }, { "last_seen_ms", now_ms() },
                        { "ttl_secs", 600 }, { "runtime_instance_id", "inst" }, { "runtime_process_id", 7 },
                        { "runtime_last_seen_ms", std::to_string(now_ms()) },
                        { "runtime_task_epochs", { { features::focus::owner_task_epoch_key(task), "inst" } } } });
    (void)common::write_file_atomically(daemon_link::orvik_root_dir() / "bindings.json",
                                        common::dump_json(Json { { "schema_version", 2 }, { "bindings", records } }));
}

}

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi and is raised to 1, so the vectors hold at least
    // one value when the medians are taken.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    testing::TempHome home;
    testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string());
    auto standins = bench_kit::serve_standins({ "o1" });
    if (!standins) {
        std::cerr << standins.error() << "\n";
        return 1;
    }
    auto& daemon = standins->daemons.front();
    std::string const task = "duty-check";
    seed(daemon->data_dir(), task);
    auto record = daemon_link::record_for_orvik("o1");
    if (!record) {
        std::cerr << record.error() << "\n";
        return 1;
    }
    // The 2000 equals the created_at that seed gives the order; changing one without the other
    // makes the request describe a different note.
    features::focus::ActivationRequest request { "o1", task, 2000, "" };
    std::vector<double> whole, probes, floors;
    for (int round = -1; round < rounds; ++round) { // round -1 warms up
        // Done before the clock starts, so rewriting 500 records is not counted in the
        // attestation.
        write_bindings(task); // the lease stays fresh
        auto start = Clock::now();
        auto verdict = features::focus::activation_attestation_blocking(request);
        double attest = ms_since(start);
        if (verdict["state"] != "on_duty") {
            std::cerr << "not on duty: " << verdict.dump() << "\n";
            return 1;
        }
        // The probe runs again by itself here, because its share inside the attestation cannot be
        // seen from outside. The clock is restarted after it, which keeps it out of the floor.
        start = Clock::now();
        auto probe = features::focus::probe_keyed_identity(*record);
        double probe_ms = ms_since(start);
        start = Clock::now();
        auto line = daemon_link::request_json(*record, "POST", "/api/v1/owner-line/since",
                                              R"({"last_check_at":1999,"limit":200})", std::chrono::seconds(2));
        auto store = daemon_link::read_bindings(daemon_link::orvik_root_dir());
        auto ready = runtime::daemon_workspace_readiness_with(*record, false);
        auto info = daemon_link::request_json(*record, "POST", "/api/v1/tool/identity_info", "{}", std::chrono::seconds(2));
        double floor = ms_since(start);
        // The results are checked only after the floor's time is taken, so the checks add nothing
        // to it. One failed read ends the run, since a failed exchange would give a time for
        // different work.
        if (probe.kind != features::focus::KeyedIdentity::Kind::Identified || !line || !ready || !info
            || store.kind != daemon_link::BindingStoreLoad::Kind::Loaded) {
            std::cerr << "a floor read failed\n";
            return 1;
        }
        // The warm-up round has passed the same checks by now; only its times are dropped.
        if (round < 0)
            continue;
        whole.push_back(attest);
        probes.push_back(probe_ms);
        floors.push_back(floor);
    }
    std::printf("activation attestation, 200-entry owner line, 500-record bindings.json, median of %d rounds (ms)\n", rounds);
    std::printf("%-28s %9.2f\n", "attestation (whole)", median(whole));
    std::printf("%-28s %9.2f\n", "  of which: identity probe", median(probes));
    // This is a difference of medians, not the median of the differences. With wholes of 10, 12,
    // 20 and probes of 4, 9, 5 it prints 12 - 5 = 7, while the differences round by round are 6,
    // 3, 15 with a median of 6.
    std::printf("%-28s %9.2f\n", "  the rest", median(whole) - median(probes));
    std::printf("%-28s %9.2f\n", "floor: the reads done bare", median(floors));
    return 0;
}
