// The account bridge against the stand-in daemon's helper: the first
// `status` of a fresh helper (its start included), warm `status` exchanges
// one after another on the same helper, and the same exchange as the page
// asks it, `desktop_official_account` through the command handler, each as
// a median with the spread beside it. Runs in a private temporary home.
//
//   build/bin/quillmere-account-bridge-bench [cold rounds] [warm exchanges] [handler calls]

#include "app/testing/handler_harness.h"
#include "features/devices/account_bridge.h"
#include "common/testing/temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;
namespace account = features::devices::official_account;

double at(std::vector<double> sorted, double q)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

// One status exchange in microseconds; exits on a failed answer, which
// would measure something else.
double status_micros()
{
    auto started = Clock::now();
    auto answer = account::request("status", common::Json::object());
    auto took = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!answer) {
        std::fprintf(stderr, "status failed: %s\n", answer.error().dump().c_str());
        std::exit(1);
    }
    return took;
}

// One status through the handler in microseconds, as the page's invoke.
double handler_micros(app::testing::HandlerHarness& shell)
{
    auto started = Clock::now();
    auto answer = shell.call("desktop_official_account",
                             common::Json { { "operation", "status" }, { "input", common::Json::object() } });
    auto took = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!answer) {
        std::fprintf(stderr, "status through the handler failed: %s\n", answer.error().dump().c_str());
        std::exit(1);
    }
    return took;
}

void report(char const* name, std::vector<double> const& micros)
{
    std::printf("%-6s n=%-4zu median %8.0f us   p10 %8.0f us   p90 %8.0f us\n", name, micros.size(), at(micros, 0.5),
                at(micros, 0.1), at(micros, 0.9));
}

}

int main(int argc, char** argv)
{
    int const cold_rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    int const warm_rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    int const handler_rounds = argc > 3 ? std::atoi(argv[3]) : 50;
    quillmere::testing::TempHome home;
    auto control = home.path() / "standin-control";
    std::filesystem::create_directories(control);
    quillmere::testing::ScopedEnv control_env("QUILLMERE_STANDIN_DIR", control.string());
    // The stand-in daemon is built beside this program.
    auto helper = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillmere-agentd";
    account::set_helper_locator([helper] { return std::optional(helper); });

    std::vector<double> cold;
    for (int i = 0; i < cold_rounds; ++i) {
        account::shutdown();
        cold.push_back(status_micros());
    }
    std::vector<double> warm;
    for (int i = 0; i < warm_rounds; ++i)
        warm.push_back(status_micros());
    app::testing::HandlerHarness shell;
    std::vector<double> through;
    for (int i = 0; i < handler_rounds; ++i)
        through.push_back(handler_micros(shell));
    account::shutdown();
    report("first", cold);
    report("warm", warm);
    report("handler", through);
    return 0;
}
