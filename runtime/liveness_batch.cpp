/*
 * Reports, for a list of ids, whether the service is running, stopped or unknown, along with its
 * keepalive phase and whether keepalive will retry. Ids are matched to registry records first,
 * then workers take targets from a shared queue and probe them side by side. The keepalive fields
 * are added after run_workers returns, without the results lock, so run_workers must not return
 * while a worker is still going. The queue, the results and the keepalive records each have their
 * own lock.
 */
#include "runtime/liveness_batch.h"
#include "runtime/health_probe.h"
#include "runtime/keepalive_state.h"
#include "runtime/run_workers.h"
#include "daemon_link/registry.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace quillmere::runtime {

namespace {

struct Target {
    std::string id;
    std::optional<daemon_link::RegistryRecord> record;
};

// True only in a resting phase, with no attention set, fewer than three ignitions and a last
// liveness of serving, refused or never probed. Watching with 2 ignitions can still be true; at 3
// it is false.
bool will_retry(KeepaliveRecordState const& record)
{
    bool resting_phase = record.phase == KeepalivePhase::Off || record.phase == KeepalivePhase::Watching;
    bool probed_well = record.last_liveness == kLivenessServing || record.last_liveness == kLivenessRefused
        || record.last_liveness == kLivenessNeverProbed;
    return resting_phase && !record.attention && record.ignitions < 3 && probed_well;
}

}

common::Json daemon_liveness_batch_at(std::filesystem::path const& orvik_root, std::vector<std::string> const& ids,
                                      common::Clock const& clock, LivenessProbe const& probe)
{
    // Used when the registry read yields nothing; the ids then come out as unknown.
    static std::vector<daemon_link::RegistryRecord> const no_records;
    auto registry = daemon_link::read_registry_shared(orvik_root);
    auto const& records = *registry && **registry ? (**registry)->orviks : no_records;

    // The page names the ids: look each up once through an index, so a long
    // list costs its length, not its length times the registry's.
    std::unordered_map<std::string_view, daemon_link::RegistryRecord const*> by_id;
    // The index holds views and pointers into records, so registry has to stay alive while it is
    // used.
    for (auto const& record : records)
        if (record.orvik_id)
            by_id.emplace(*record.orvik_id, &record); // the first record of an id wins
    std::vector<Target> queue;
    for (auto const& id : ids) {
        Target target { id, std::nullopt };
        if (auto found = by_id.find(id); found != by_id.end())
            target.record = *found->second;
        queue.push_back(std::move(target));
    }

    std::mutex queue_lock;
    std::mutex results_lock;
    // Members in the order they were first answered; a repeated id replaces
    // its earlier member in place.
    std::vector<std::pair<std::string, common::Json>> members;
    std::unordered_map<std::string, std::size_t> member_at;
    auto reachable = [&](daemon_link::RegistryRecord const& record) {
        return probe ? probe(record) : daemon_ipc_reachable(record);
    };
    auto worker = [&] {
        for (;;) {
            std::optional<Target> target;
            {
                std::lock_guard lock(queue_lock);
                if (queue.empty())
                    return;
                // Targets are taken from the end, so for a, b, c the target c is taken first and
                // the answer need not follow the request's order.
                target = std::move(queue.back());
                queue.pop_back();
            }
            // Probing happens with neither lock held, so a slow service holds up one worker and
            // not the rest.
            std::string word = !target->record ? "unknown"
                : reachable(*target->record) ? "running"
                                                        : "stopped";
            common::Json member = common::Json::object();
            member["service"] = word;
            std::lock_guard lock(results_lock);
            // members.size() is the slot a new id is about to fill: with two members stored, a
            // third id gets 2. A repeat gets back its old slot.
            auto [at, fresh] = member_at.try_emplace(target->id, members.size());
            if (fresh)
                members.emplace_back(target->id, std::move(member));
            else
                members[at->second].second = std::move(member);
        }
    };
    auto count = std::clamp<std::size_t>(ids.size(), 1, kLivenessWorkers);
    // A worker that ends abnormally leaves the rest of the queue to the
    // others; only a thread that cannot be made fails the batch.
    run_workers(count, [&] {
        try {
            worker();
        } catch (...) {
        }
    });

    bool enabled = keepalive_enabled();
    {
        std::lock_guard lock(keepalive_state_lock());
        auto const& known = keepalive_state().records;
        for (auto& [id, member] : members) {
            // An id without a record counts as watching and due a retry. With keepalive disabled,
            // the phase reads off and the retry false; with it enabled, a stored Off is shown as
            // watching.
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
    // Ids are unique here, so the members go in without the object's search.
    common::Json results = common::Json::object();
    // This writes to the vector beneath the ordered object, where a duplicate would not be caught;
    // member_at has ruled those out. members is left moved-from.
    for (auto& [id, member] : members)
        static_cast<common::Json::object_t::Container&>(results.get_ref<common::Json::object_t&>())
            .emplace_back(std::move(id), std::move(member));
    common::Json answer = common::Json::object();
    answer["results"] = std::move(results);
    auto now = clock.unix_ms();
    // A clock set before 1970 gives a negative time, which is reported as 0.
    answer["checked_at_ms"] = now < 0 ? 0 : now;
    return answer;
}

}
