#pragma once
// The stand-in's command line: --version, serve, the --json subcommands and
// anything a test scripts. Every run is logged to the control folder.

#include <string>
#include <vector>

namespace quillmere::standin {

// Runs one command line (without the program name); answers the exit code.
int run_command_line(std::vector<std::string> const& args);

}
