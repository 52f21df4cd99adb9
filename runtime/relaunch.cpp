#include "runtime/relaunch.h"
#include "runtime/health_probe.h"
#include "gateway/diagnostics.h"
#include "common/text.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

namespace quillmere::runtime {

namespace {

using Category = gateway::RuntimeFailureCategory;

struct DaemonRecoveryState {
    std::optional<std::chrono::steady_clock::time_point> first_refusal;
    std::uint32_t refusal_count { 0 };
    bool self_spawned { false };
    bool relaunch_armed { true };
    bool relaunch_due { false };
};

constexpr auto kRefusalWindow = std::chrono::seconds(300);

std::mutex g_lock;
std::map<std::string, DaemonRecoveryState>& states()
{
    static std::map<std::string, DaemonRecoveryState> map;
    return map;
}

}

std::string runtime_ignite_key(daemon_link::RegistryRecord const& record)
{
    std::string key = record.orvik_id.value_or("<missing>");
    key.push_back('\x1F');
    if (record.data_dir)
        key += common::replace_invalid_utf8(record.data_dir->string());
    return key;
}

void mark_self_spawned(std::string const& key)
{
    std::lock_guard lock(g_lock);
    states()[key].self_spawned = true;
}

void record_request_outcome(daemon_link::RegistryRecord const& record, bool acquire, std::optional<Category> failure,
                            common::Clock const& clock)
{
    auto key = runtime_ignite_key(record);
    std::lock_guard lock(g_lock);
    auto& entry = states()[key];
    if (!failure) {
        entry.refusal_count = 0;
        entry.first_refusal.reset();
        entry.relaunch_armed = true;
        entry.relaunch_due = false;
    } else if (*failure == Category::NotRunning) {
        auto now = clock.steady_now();
        if (!entry.first_refusal || now - *entry.first_refusal > kRefusalWindow) {
            entry.first_refusal = now;
            entry.refusal_count = 1;
        } else {
            if (entry.refusal_count < std::numeric_limits<std::uint32_t>::max())
                ++entry.refusal_count;
            if (entry.refusal_count >= 3 && entry.self_spawned && entry.relaunch_armed) {
                entry.relaunch_armed = false;
                entry.relaunch_due = true;
                entry.refusal_count = 0;
                entry.first_refusal.reset();
            }
        }
    } else {
        entry.refusal_count = 0;
        entry.first_refusal.reset();
    }
    if (acquire)
        entry.relaunch_armed = true;
}

bool relaunch_due(daemon_link::RegistryRecord const& record)
{
    std::lock_guard lock(g_lock);
    auto found = states().find(runtime_ignite_key(record));
    return found != states().end() && found->second.relaunch_due && found->second.self_spawned;
}

bool daemon_relaunch_permit(daemon_link::RegistryRecord const& record)
{
    auto key = runtime_ignite_key(record);
    if (!relaunch_due(record))
        return false;
    // The probe runs without the lock; the entry is checked again after it.
    bool answers = daemon_ipc_reachable(record);
    std::lock_guard lock(g_lock);
    auto found = states().find(key);
    if (found == states().end() || !found->second.relaunch_due || !found->second.self_spawned)
        return false;
    auto& entry = found->second;
    entry.relaunch_due = false;
    if (answers) {
        entry.relaunch_armed = true;
        entry.refusal_count = 0;
        entry.first_refusal.reset();
        return false;
    }
    gateway::diagnostic_trace("runtime-acquisition",
                              "self-spawned local service stayed refused; spending the one automatic relaunch");
    return true;
}

std::expected<common::Json, gateway::RuntimeSurfaceError> mark_auto_relaunch(
    std::expected<common::Json, gateway::RuntimeSurfaceError> result, bool spent)
{
    if (!spent)
        return result;
    if (result) {
        auto& answer = *result;
        if (answer.is_object() && answer.contains("runtime_acquisition") && answer["runtime_acquisition"].is_object())
            answer["runtime_acquisition"]["auto_relaunch"] = true;
        return result;
    }
    auto& error = result.error();
    if (!error.detail)
        error.detail = gateway::RuntimeFailureDetail {};
    error.detail->auto_relaunch = true;
    return result;
}

}
