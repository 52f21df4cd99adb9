// quillmere-agentd as built here is a stand-in for tests and the demo run:
// it speaks the daemon's local interface with plausible state and scripted
// faults. It is not the real daemon and never says it is.
#include "standin/cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return quillmere::standin::run_command_line(args);
}
