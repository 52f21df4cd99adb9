#pragma once
// The life of the desktop process from its entry to its exit.

#include <filesystem>
#include <vector>

namespace quillmere::app {

// The folders our atomic writer writes into that start-up knows: the
// application data folder and its tray icon folder, the autostart folder,
// and the launcher entry's and its icon's folders.
std::vector<std::filesystem::path> folders_we_write();

// Removes the temporaries that writers of ours, ended before their rename,
// left in those folders (a writer still running keeps its own), each removal
// said on standard error; then the stages that killed "Save a copy" writers
// left in the folders recorded for them.
void remove_stale_temporaries_at_startup();

// Scrubs the inherited host-session variables, makes sure the application
// data folder is ours to use (else ends with 1, saying why), makes sure only
// one instance runs (a later launch asks the first to come forward and ends
// with 0), clears what earlier runs left half-written,
// builds the application context on a thread with an 8 MiB stack, builds the
// shell and runs the event loop. Answers the exit status.
int run(int argc, char** argv);

}
