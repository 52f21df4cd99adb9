#include "provision/startup_pass.h"
#include "provision/provision_commands.h"
#include "provision/provision_pass.h"

#include <condition_variable>
#include <mutex>

namespace quillmere::provision {

namespace {
std::mutex g_lock;
std::condition_variable g_settled_changed;
bool g_settled = false;
}

void run_startup_provisioning()
{
    // The local network step looks for the managed copy the pass just put in
    // place; the daemon lookup itself lives above this library.
    run_startup_provision_pass(mark_startup_provision_settled, [] { return managed_agentd_path(); });
}

void mark_startup_provision_settled()
{
    {
        std::lock_guard guard(g_lock);
        g_settled = true;
    }
    g_settled_changed.notify_all();
}

bool startup_provision_settled()
{
    std::lock_guard guard(g_lock);
    return g_settled;
}

bool wait_startup_provision_settled(std::chrono::milliseconds limit)
{
    std::unique_lock guard(g_lock);
    return g_settled_changed.wait_for(guard, limit, [] { return g_settled; });
}

void testing::forget_startup_provision_settled()
{
    std::lock_guard guard(g_lock);
    g_settled = false;
}

}
