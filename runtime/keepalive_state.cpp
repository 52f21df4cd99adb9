#include "runtime/keepalive_state.h"
#include "runtime/residency.h"
#include "runtime/keepalive_supervisor.h"
#include "gateway/app_data.h"
#include "gateway/diagnostics.h"

#include <array>

namespace quillmere::runtime {

std::string_view keepalive_phase_word(KeepalivePhase phase)
{
    static constexpr std::array<std::string_view, 5> kWords = { "off", "external", "watching", "starting", "attention" };
    return kWords[static_cast<std::size_t>(phase)];
}

std::mutex& keepalive_state_lock()
{
    static std::mutex lock;
    return lock;
}

KeepaliveState& keepalive_state()
{
    static KeepaliveState state;
    return state;
}

std::atomic<std::uint64_t>& keepalive_manual_connects()
{
    static std::atomic<std::uint64_t> count { 0 };
    return count;
}

void keepalive_manual_open_begin(daemon_link::RegistryRecord const& record)
{
    keepalive_manual_connects().fetch_add(1);
    if (!record.orvik_id)
        return;
    std::lock_guard lock(keepalive_state_lock());
    auto& records = keepalive_state().records;
    auto found = records.find(*record.orvik_id);
    if (found == records.end())
        return;
    found->second.ignitions = 0;
    found->second.attention.reset();
    if (found->second.phase == KeepalivePhase::Attention)
        found->second.phase = KeepalivePhase::Watching;
}

bool keepalive_enabled()
{
    // Unset, null and true all mean on; only a stored false turns it off.
    return residency::read_state(gateway::app_data_dir()).keep_orviks_available.value_or(true);
}

}

namespace quillmere::runtime {

common::Json keepalive_setting() { return common::Json { { "enabled", keepalive_enabled() } }; }

std::expected<common::Json, std::string> keepalive_set(bool enabled)
{
    auto changed = residency::update_state(gateway::app_data_dir(), residency::record_keep_orviks_available(enabled));
    if (!changed) {
        gateway::diagnostic_trace("keepalive", "setting not saved: " + changed.error());
        return std::unexpected(std::string("Quillmere couldn't save this setting. Please try again."));
    }
    gateway::diagnostic_trace("keepalive", std::string("setting: keep ORviks available = ") + (enabled ? "true" : "false"));
    // Switching on wakes the supervisor at once; switching off waits for the
    // next scheduled pass to mark every orvik off.
    if (enabled)
        keepalive_request_pass();
    return keepalive_setting();
}

}
