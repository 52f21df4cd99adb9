#pragma once
// The stand-in's side of a removal: the plan its dry run prints, the plan
// its worker's probe answers, and the worker's test knobs, read from the
// control script (a rule on ["uninstall-worker"], ["uninstall-worker-resume"]
// or ["uninstall-worker-probe"] whose "worker" object holds them). The
// worker runs with a cleared environment: HOME, which finds the control
// folder, is what survives.
//
// Every planned target is a regular file inside the home folder: files of
// the control folder (not its script, log, rule uses or locks) and the desktop's
// launcher entry, its icon and its autostart entry when they are there.

#include "standin/removal_worker.h"

#include <string>
#include <vector>

namespace quillmere::standin {

// `uninstall --mode M --json --dry-run`.
int run_uninstall_dry_run(std::vector<std::string> const& args);

// The worker subcommands: logged, scripted, then the real worker.
int run_worker_command(int argc, char** argv);

}
