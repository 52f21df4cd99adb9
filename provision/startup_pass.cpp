#include "provision/startup_pass.h"

#include <condition_variable>
#include <mutex>

namespace quillmere::provision {

namespace {
std::mutex g_lock;
std::condition_variable g_settled_changed;
bool g_settled = false;
}

void run_startup_provisioning() { mark_startup_provision_settled(); }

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

}
