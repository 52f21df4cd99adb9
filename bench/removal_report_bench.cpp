// What every device change's admission and the page's 250 ms poll pay to
// read a removal's state, beside its floor in the same run:
//   - the report of a controlled removal whose worker is held at running,
//     median of 50, beside reading the bundle's request, lease log and
//     terminal (what any answer must read);
//   - pending discovery over a runtime root holding 200 removal folders left
//     by an older desktop (one removal a minute, and all within a second,
//     dated finely and on whole seconds), median of 10, beside listing the
//     root.
//   build/bin/quillmere-removal-report-bench

#include "removal/follow.h"
#include "removal/plan.h"
#include "removal/report.h"
#include "removal/testing/installed_worker.h"
#include "removal/testing/older_folder.h"

#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"
#include "uninstall_protocol/lease_state.h"
#include "uninstall_protocol/terminal.h"
#include "common/text.h"
#include "platform/proc.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace quillmere;
namespace fs = std::filesystem;
using common::Json;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
double time_ms(F&& step)
{
    auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Pending discovery over 200 finished older removals created `spacing_ms`
// apart, the newest an hour ago, each folder dated a moment after its
// removal's creation: median of 10 rounds, and the floor beside it.
// With `whole_seconds` the folders are dated as a file system that keeps
// only whole seconds dates them.
std::pair<double, double> pending_discovery(std::uint64_t spacing_ms, bool whole_seconds = false)
{
    removal::testing::InstalledWorker installed;
    auto root = gateway::canonical_mutation_runtime_root().value();
    auto newest = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()) - 3600000;
    for (int i = 0; i < 200; ++i) {
        char generation[33];
        std::snprintf(generation, sizeof generation, "%032x", i + 1);
        auto created_at = newest - static_cast<std::uint64_t>(199 - i) * spacing_ms;
        auto written = created_at + 5;
        removal::testing::write_older_removal_folder(root, generation, created_at,
                                                     whole_seconds ? written / 1000 * 1000 : written);
    }
    std::vector<double> pendings, floors;
    for (int round = 0; round < 10; ++round) {
        std::expected<Json, std::string> pending;
        pendings.push_back(time_ms([&] { pending = removal::pending_uninstall_report_at_root(root); }));
        if (!pending) {
            std::fprintf(stderr, "pending: %s\n", pending.error().c_str());
            std::exit(1);
        }
        floors.push_back(time_ms([&] {
            if (!gateway::detached_uninstall_report_candidates_at_root(root))
                std::exit(1);
        }));
    }
    return { median(pendings), median(floors) };
}

}

int main()
{
    std::vector<double> reports, report_floors;
    {
        removal::testing::InstalledWorker installed;
        Json knobs { { "hold_for_cancel", true } };
        installed.script(Json::array({ { { "cli", Json::array({ "uninstall-worker" }) }, { "worker", knobs } },
                                       { { "cli", Json::array({ "uninstall-worker-resume" }) }, { "worker", knobs } } }));
        removal::install_removal_readers();
        auto plan = removal::uninstall("remove", true, "");
        if (!plan) {
            std::fprintf(stderr, "plan: %s\n", plan.error().c_str());
            return 1;
        }
        auto started = removal::uninstall("remove", false, (*plan)["plan_digest"].get<std::string>());
        if (!started) {
            std::fprintf(stderr, "launch: %s\n", started.error().c_str());
            return 1;
        }
        auto path = (*started)["report_path"].get<std::string>();
        auto generation = (*started)["generation"].get<std::string>();
        // Wait until the worker reports it runs.
        for (int i = 0; i < 600; ++i) {
            auto report = removal::uninstall_report_for_generation(path, generation);
            if (report && report->value("state", "") == "continuing")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto paths = removal::controlled_report_paths(path).value().value();
        for (int round = 0; round < 50; ++round) {
            std::expected<Json, std::string> report;
            reports.push_back(time_ms([&] { report = removal::uninstall_report_for_generation(path, generation); }));
            if (!report || report->value("state", "") != "continuing") {
                std::fprintf(stderr, "report: %s\n", report ? common::dump_json(*report).c_str() : report.error().c_str());
                return 1;
            }
            report_floors.push_back(time_ms([&] {
                auto request = uninstall_protocol::load_request(paths);
                auto lease = uninstall_protocol::load_lease(paths);
                auto terminal = uninstall_protocol::read_terminal(paths);
                if (!request || !lease || !terminal)
                    std::exit(1);
            }));
        }
        removal::cancel_uninstall_generation(path, generation, (*started)["owner_token"].get<std::string>(),
                                             (*started)["plan_digest"].get<std::string>());
        for (int i = 0; i < 600; ++i) {
            auto report = removal::uninstall_report_for_generation(path, generation);
            if (report && !report->value("mutation_admission_locked", true))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // One removal a minute, as removals follow one another (each runs to
    // its end before the next can start); and all within one second, where
    // every folder could still be the newest and each is read.
    auto [spread, spread_floor] = pending_discovery(60000);
    auto [dense, dense_floor] = pending_discovery(5);
    auto [coarse, coarse_floor] = pending_discovery(5, true);
    std::printf("desktop_uninstall_report, controlled removal at running: median %.2f ms over 50 "
                "(floor, reading request, lease log and terminal: %.2f ms)\n",
                median(reports), median(report_floors));
    std::printf("pending discovery, 200 removal folders a minute apart: median %.2f ms over 10 (floor, listing the "
                "root: %.2f ms; %.2fx)\n",
                spread, spread_floor, spread / spread_floor);
    std::printf("pending discovery, 200 removal folders within one second: median %.2f ms over 10 (floor, listing "
                "the root: %.2f ms; %.2fx)\n",
                dense, dense_floor, dense / dense_floor);
    std::printf("pending discovery, the same on whole-second stamps: median %.2f ms over 10 (floor, listing the root: "
                "%.2f ms; %.2fx)\n",
                coarse, coarse_floor, coarse / coarse_floor);
    return 0;
}
