#pragma once
// The start-up provisioning pass, run once on its own thread at start. Later
// work that needs the daemon copy in place waits until the pass has settled.

#include <chrono>

namespace quillmere::provision {

// The start-up provisioning thread's body: runs the pass (when admitted) and
// then, in every case, marks the start-up provisioning as settled. Least form
// until provisioning is built: there is no pass yet, so it only settles.
void run_startup_provisioning();

// Marks the start-up provisioning settled and wakes every waiter.
void mark_startup_provision_settled();
bool startup_provision_settled();
// Waits at most `limit`; answers whether it has settled.
bool wait_startup_provision_settled(std::chrono::milliseconds limit);

}
