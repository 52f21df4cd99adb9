// quillmere-agentd as built here is a stand-in for tests and the demo run:
// it speaks the daemon's local interface with plausible state and scripted
// faults. It is not the real daemon and never says it is.

#include "standin/cli.h"
#include "standin/provision_cli.h"
#include "uninstall_protocol/worker.h"

#include <string_view>

int main(int argc, char** argv)
{
    // The removal worker is the one subcommand family that is not the
    // stand-in's own: it is the real worker, so removal runs against the
    // stand-in do exactly what they do against an installed daemon.
    if (argc >= 2) {
        std::string_view word = argv[1];
        if (word == "uninstall-worker" || word == "uninstall-worker-resume" || word == "uninstall-worker-probe")
            return quillmere::uninstall_protocol::run_removal_worker(argc, argv);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto code = quillmere::standin::run_provision_command(args))
        return *code;
    return quillmere::standin::run_command_line(args);
}
