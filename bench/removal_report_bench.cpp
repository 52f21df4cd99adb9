// What every device change's admission and the page's 250 ms poll pay to
// read a removal's state, beside its floor in the same run:
//   - the report of a controlled removal whose worker is held at running,
//     median of 50, beside reading the bundle's request, lease log and
//     terminal (what any answer must read);
//   - pending discovery over a runtime root holding 200 removal folders left
//     by an older desktop, median of 10, beside listing the root.
//   build/bin/quillmere-removal-report-bench

#include "removal/follow.h"
#include "removal/plan.h"
#include "removal/report.h"
#include "removal/testing/installed_worker.h"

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

void write_private(fs::path const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, fs::perms(0600), fs::perm_options::replace);
}

// A finished older removal: its folder, metadata and an executor report.
void legacy_folder(fs::path const& root, int index, std::uint64_t created_at)
{
    char generation[33];
    std::snprintf(generation, sizeof generation, "%032x", index + 1);
    auto dir = root / (std::string("quillmere-desktop-removal-") + generation);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700), fs::perm_options::replace);
    Json identity { { "schema", 2 },
                    { "generation", generation },
                    { "owner_token", std::string(32, 'f') },
                    { "mode", "remove" },
                    { "plan_digest", std::string(64, 'a') },
                    { "role", "desktop" },
                    { "pid", 1 },
                    { "start_identity", "linux:1:ff" } };
    Json metadata { { "schema", 2 },
                    { "generation", generation },
                    { "owner_token", std::string(32, 'f') },
                    { "mode", "remove" },
                    { "plan_digest", std::string(64, 'a') },
                    { "created_at_unix_ms", created_at + static_cast<std::uint64_t>(index) },
                    { "deadline_unix_ms", created_at + static_cast<std::uint64_t>(index) + 120000 },
                    { "desktop_process", identity },
                    { "lease_runtime_root", root.native() } };
    write_private(dir / "metadata.json", common::dump_json(metadata));
    for (auto name : { "executor.log", "detached-monitor.sh", "detached-executor.sh", "executor-result.json" })
        write_private(dir / name, "{}");
}

}

int main()
{
    std::vector<double> reports, report_floors, pendings, pending_floors;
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
    {
        removal::testing::InstalledWorker installed;
        auto root = gateway::canonical_mutation_runtime_root().value();
        auto created = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count()) - 3600000;
        for (int i = 0; i < 200; ++i)
            legacy_folder(root, i, created);
        for (int round = 0; round < 10; ++round) {
            std::expected<Json, std::string> pending;
            pendings.push_back(time_ms([&] { pending = removal::pending_uninstall_report_at_root(root); }));
            if (!pending) {
                std::fprintf(stderr, "pending: %s\n", pending.error().c_str());
                return 1;
            }
            pending_floors.push_back(time_ms([&] {
                if (!gateway::detached_uninstall_report_candidates_at_root(root))
                    std::exit(1);
            }));
        }
    }
    std::printf("desktop_uninstall_report, controlled removal at running: median %.2f ms over 50 "
                "(floor, reading request, lease log and terminal: %.2f ms)\n",
                median(reports), median(report_floors));
    std::printf("pending discovery, 200 removal folders: median %.2f ms over 10 (floor, listing the root: %.2f ms)\n",
                median(pendings), median(pending_floors));
    return 0;
}
