#pragma once
// The life of the desktop process from its entry to its exit.

namespace quillmere::app {

// Scrubs the inherited host-session variables, makes sure only one instance
// runs (a later launch asks the first to come forward and ends with 0),
// builds the application context on a thread with an 8 MiB stack, builds the
// shell and runs the event loop. Answers the exit status.
int run(int argc, char** argv);

}
