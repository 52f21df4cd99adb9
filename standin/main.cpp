// quillmere-agentd as built here is a stand-in for tests and the demo run:
// it speaks the daemon's local interface with plausible state and scripted
// faults. It is not the real daemon and never says it is.

#include "standin/cli.h"
#include "standin/provision_cli.h"
#include "standin/removal.h"

#include <string_view>

int main(int argc, char** argv)
{
    // The removal worker is the one subcommand family that is not the
    // stand-in's own: it is the real worker (scripted only through its test
    // knobs), so removal runs against the stand-in keep the bundle protocol
    // exactly as an installed daemon does.
    if (argc >= 2) {
        std::string_view word = argv[1];
        if (word == "uninstall-worker" || word == "uninstall-worker-resume" || word == "uninstall-worker-probe")
            return quillmere::standin::run_worker_command(argc, argv);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto code = quillmere::standin::run_provision_command(args))
        return *code;
    return quillmere::standin::run_command_line(args);
}
