// The removal worker as a program of its own: the same entry the stand-in
// daemon offers as its uninstall-worker subcommands.

#include "uninstall_protocol/worker.h"

int main(int argc, char** argv) { return quillmere::uninstall_protocol::run_removal_worker(argc, argv); }
