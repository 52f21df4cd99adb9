#include "runtime/liveness_batch.h"
#include "runtime/health_probe.h"
#include "runtime/keepalive_state.h"
#include "daemon_link/registry.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmere::runtime {

namespace {

struct Target {
    std::string id;
    std::optional<daemon_link::RegistryRecord> record;
};

bool will_retry(KeepaliveRecordState const& record)
{
    bool resting_phase = record.phase == KeepalivePhase::Off || record.phase == KeepalivePhase::Watching;
    bool probed_well = record.last_liveness == kLivenessServing || record.last_liveness == kLivenessRefused
        || record.last_liveness == kLivenessNeverProbed;
    return resting_phase && !record.attention && record.ignitions < 3 && probed_well;
}

}

common::Json daemon_liveness_batch_at(std::filesystem::path const& orvik_root, std::vector<std::string> const& ids,
                                      common::Clock const& clock)
{
    std::vector<daemon_link::RegistryRecord> records;
    if (auto registry = daemon_link::read_registry(orvik_root); registry && *registry)
        records = (*registry)->orviks;

    std::vector<Target> queue;
    for (auto const& id : ids) {
        Target target { id, std::nullopt };
        for (auto const& record : records)
            if (record.orvik_id == id) {
                target.record = record;
                break;
            }
        queue.push_back(std::move(target));
    }

    std::mutex queue_lock;
    std::mutex results_lock;
    common::Json results = common::Json::object();
    auto worker = [&] {
        for (;;) {
            std::optional<Target> target;
            {
                std::lock_guard lock(queue_lock);
                if (queue.empty())
                    return;
                target = std::move(queue.back());
                queue.pop_back();
            }
            std::string word = !target->record ? "unknown"
                : daemon_ipc_reachable(*target->record) ? "running"
                                                        : "stopped";
            common::Json member = common::Json::object();
            member["service"] = word;
            std::lock_guard lock(results_lock);
            // A repeated id replaces its earlier member in place.
            results[target->id] = std::move(member);
        }
    };
    auto count = std::clamp<std::size_t>(ids.size(), 1, kLivenessWorkers);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i)
        workers.emplace_back(worker);
    for (auto& thread : workers)
        thread.join();

    bool enabled = keepalive_enabled();
    {
        std::lock_guard lock(keepalive_state_lock());
        auto const& known = keepalive_state().records;
        for (auto& [id, member] : results.items()) {
            auto found = known.find(id);
            std::string phase = "watching";
            bool retry = true;
            if (!enabled) {
                phase = "off";
                retry = false;
            } else if (found != known.end()) {
                auto stored = found->second.phase;
                phase = std::string(keepalive_phase_word(stored == KeepalivePhase::Off ? KeepalivePhase::Watching : stored));
                retry = will_retry(found->second);
            }
            member["keepalive"] = phase;
            member["will_retry"] = retry;
            if (found != known.end() && found->second.attention)
                member["attention"] = *found->second.attention;
        }
    }
    common::Json answer = common::Json::object();
    answer["results"] = std::move(results);
    auto now = clock.unix_ms();
    answer["checked_at_ms"] = now < 0 ? 0 : now;
    return answer;
}

}
