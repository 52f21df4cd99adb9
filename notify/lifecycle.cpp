#include "notify/lifecycle.h"

#include "common/env.h"
#include "gateway/admission.h"
#include "gateway/diagnostics.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace quillmere::notify {

namespace {
std::atomic<bool> g_presence_on { false };
std::mutex g_presence_lock;
std::mutex g_delegate_lock;
std::function<void()> g_show_main_window;
}

std::atomic<std::uint64_t>& native_context_epoch()
{
    static std::atomic<std::uint64_t> epoch { 0 };
    return epoch;
}

namespace notification_handoff {
void shutdown() {}
}

namespace native_confirmation {
void prepare(std::filesystem::path const&) {}
void stop() {}
}

std::filesystem::path presence_marker_path()
{
    std::filesystem::path home;
    if (auto account = common::account_home())
        home = *account;
    else
        home = common::home_from_env().value_or(".");
    return home / ".quillmere-desktop-present";
}

void clear_notification_presence_marker()
{
    g_presence_on = false;
    // Removing the marker changes the device: it waits for a removal in
    // progress to be refused like every other change (the removal takes the
    // marker with everything else).
    auto admitted = gateway::acquire_native_mutation_admission();
    if (!admitted)
        return;
    std::lock_guard guard(g_presence_lock);
    auto path = presence_marker_path();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        gateway::diagnostic_trace("notifications",
                                  std::string("remove notification presence marker: ") + std::strerror(errno));
}

void presence_loop() {}

void install_delegate(std::function<void()> show_main_window)
{
    std::lock_guard guard(g_delegate_lock);
    if (!g_show_main_window)
        g_show_main_window = std::move(show_main_window);
}

void activate_from_notification()
{
    std::function<void()> show;
    {
        std::lock_guard guard(g_delegate_lock);
        show = g_show_main_window;
    }
    if (show)
        show();
}

}
