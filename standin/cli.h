#pragma once
// The stand-in's command line: --version, serve, the --json subcommands and
// anything a test scripts. Every run is logged to the control folder.

#include "common/json.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quillmere::standin {

// Runs one command line (without the program name); answers the exit code.
int run_command_line(std::vector<std::string> const& args);

// Shared by every command-line entry of the stand-in, so tests read every run
// in one form and script every run the same way.

// The log entry of one run: its arguments, the orvik root variable, working
// folder, process group and the product's own environment variables.
common::Json cli_run_entry(std::vector<std::string> const& args);

// Carries out a scripted rule for a run (delay, output, crash, stall) and
// answers its exit code.
int act_on_cli_rule(common::Json const& rule);

void write_out(FILE* stream, std::string const& text);

}
