// quillmere-removal-launch-child <step>: previews the removal, confirms it,
// and kills itself (SIGKILL, nothing cleaned up) the moment the launch
// reaches <step>. Prints the launch's answer or refusal when it gets that
// far. With "preview" it only previews. Run by the removal tests with their
// private home.

#include "removal/launch.h"
#include "removal/plan.h"
#include "removal/report.h"

#include "common/json.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace quillmere;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string die_at = argv[1];
    removal::install_removal_readers();
    // "preview": only the dry run, for a test to kill us while it runs.
    if (die_at == "preview") {
        auto plan = removal::uninstall("remove", true, "");
        std::printf("%s\n", plan ? common::dump_json(*plan).c_str() : plan.error().c_str());
        return plan ? 0 : 1;
    }
    auto plan = removal::uninstall("remove", true, "");
    if (!plan || !plan->contains("plan_digest")) {
        std::fprintf(stderr, "plan: %s\n", plan ? "no digest" : plan.error().c_str());
        return 3;
    }
    auto answer = removal::launch_controlled_uninstall(runtime::agentd_locator::locate_agentd(), "remove",
                                                       (*plan)["plan_digest"].get<std::string>(),
                                                       [&](std::string_view step) {
                                                           if (step == die_at)
                                                               ::kill(::getpid(), SIGKILL);
                                                       });
    auto text = answer ? common::dump_json(*answer) : answer.error();
    std::printf("%s\n", text.c_str());
    return answer ? 0 : 1;
}
