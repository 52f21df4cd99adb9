#pragma once
// The removal worker program: carries out the removal named by a bundle's
// request and journal, leaving its records in the bundle.
//
//   uninstall-worker --request <path>
//   uninstall-worker-resume --request <path>
//   uninstall-worker-probe
//
// argv[1] is the subcommand (argv[0] is the program). Exit code 0 when the
// run reached its published result, 2 on a refused command line, 1 when it
// stopped without one (the desktop then resumes or reports).

namespace quillmere::uninstall_protocol {

int run_removal_worker(int argc, char** argv);

}
