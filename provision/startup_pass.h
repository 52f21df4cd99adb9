#pragma once
// The start-up provisioning pass, run once on its own thread at start. Later
// work that needs the daemon copy in place waits until the pass has settled.

#include <chrono>

namespace quillmere::provision {

// The start-up provisioning thread's body: takes the mutation admission, runs
// one pass, asks for a resident refresh, writes its line, releases the
// admission and marks the start-up provisioning settled (also when the
// admission was refused), then reports local network access.
void run_startup_provisioning();

// Marks the start-up provisioning settled and wakes every waiter.
void mark_startup_provision_settled();
bool startup_provision_settled();
// Waits at most `limit`; answers whether it has settled.
bool wait_startup_provision_settled(std::chrono::milliseconds limit);

namespace testing {

// Puts the process back to a start-up pass that has not settled: a test
// program whose earlier cases marked it settled runs a wait case whole.
void forget_startup_provision_settled();

}

}
