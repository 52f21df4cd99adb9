/*
 * Gathers the sync jobs of the registry's orviks into one answer, and passes a retry on to one
 * orvik's daemon. For the list, the registry fills a queue, up to four threads drain it and store
 * the answers, and once they have joined, the calling thread folds and sorts the rows. The workers
 * share the queue and the results under one mutex, which they release while a request runs. One
 * orvik's failed read becomes a count in the answer, not an error of the call.
 */
#include "features/devices/owner_device_jobs.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

namespace quillmere::features::devices {

namespace {

using gateway::RuntimeFailureCategory;

constexpr std::size_t kJobWorkers = 4;

// Sort key of a job row. A missing, non-integer or too large time gives 0 and so sorts behind
// every positive one.
std::int64_t updated_at(Json const& row)
{
    auto value = row.find("updated_at_ms");
    if (value == row.end() || !value->is_number_integer())
        return 0;
    // Tested apart because a direct signed read would wrap: 9223372036854775808 would turn
    // negative.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value->get<std::uint64_t>());
    return value->get<std::int64_t>();
}

RuntimeSurfaceError retry_refusal(char const* message)
{
    auto error = RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, message);
    error.state = "failed";
    error.next_action = "Review the details you entered, then try again.";
    return error;
}

// The cause goes to the diagnostic trace alone; the caller gets a fixed text.
RuntimeSurfaceError service_stopped(std::string_view why)
{
    gateway::diagnostic_trace("runtime-acquisition", why);
    return RuntimeSurfaceError::make(RuntimeFailureCategory::RuntimeCrash, daemon_link::kServiceStoppedMidRequest);
}

}

void collect_reconcile_jobs(CollectedJobs& collected, std::string const& orvik_id, std::optional<Json> const& answer)
{
    // Once "data" exists the top level is not consulted, so {"data": null, "jobs": []} counts as
    // one unavailable.
    Json const* jobs = nullptr;
    if (answer && answer->is_object()) {
        auto data = answer->find("data");
        Json const& holder = data != answer->end() ? *data : *answer;
        if (holder.is_object())
            if (auto found = holder.find("jobs"); found != holder.end())
                jobs = &*found;
    }
    // A missing answer or one without a job array counts once. An empty array counts nothing,
    // since that daemon was read and has no jobs.
    if (!jobs || !jobs->is_array()) {
        ++collected.unavailable;
        return;
    }
    for (auto const& row : *jobs) {
        auto tag = row.is_object() ? row.find("orvik_id") : row.end();
        // Each refused row adds one by itself: three rows, one of them naming another orvik, give
        // two jobs and one unavailable.
        if (row.is_object() && tag != row.end() && tag->is_string() && tag->get_ref<std::string const&>() == orvik_id)
            collected.jobs.push_back(row);
        else
            ++collected.unavailable;
    }
}

Json collected_jobs_answer(CollectedJobs collected)
{
    // Rows with equal times keep the order they were collected in: times 5, 9, 5 become 9, 5, 5
    // with the earlier 5 still ahead.
    std::stable_sort(collected.jobs.begin(), collected.jobs.end(),
                     [](Json const& a, Json const& b) { return updated_at(a) > updated_at(b); });
    Json data = Json::object();
    data["status"] = "listed";
    data["jobs"] = std::move(collected.jobs);
    data["incomplete"] = collected.unavailable > 0;
    data["unavailable_count"] = collected.unavailable;
    return Json { { "data", std::move(data) } };
}

std::expected<Json, RuntimeSurfaceError> owner_device_reconcile_jobs_at(std::filesystem::path const& root,
                                                                        bool start_allowed,
                                                                        std::chrono::milliseconds read_limit)
{
    std::vector<daemon_link::RegistryRecord> queue;
    // No registry result leaves the queue empty and ends in an empty, complete list; a result that
    // holds an error ends the call.
    if (auto read = daemon_link::read_registry(root)) {
        if (!*read)
            return std::unexpected(service_stopped(read->error()));
        for (auto const& record : (*read)->orviks)
            if (!record.is_archived() && record.orvik_id && !daemon_link::trim_unicode(*record.orvik_id).empty())
                queue.push_back(record);
    }
    std::mutex lock;
    std::vector<std::pair<std::string, std::optional<Json>>> results;
    auto worker = [&] {
        for (;;) {
            daemon_link::RegistryRecord record;
            {
                std::lock_guard held(lock);
                if (queue.empty())
                    return;
                record = std::move(queue.back());
                queue.pop_back();
            }
            // Runs without the lock, or the workers would ask one after another.
            auto answer = runtime::request_with_runtime_acquisition(record, "GET", "/api/v1/owner-device/reconcile-jobs",
                                                                    std::nullopt, read_limit, start_allowed);
            std::lock_guard held(lock);
            // A failure is stored as an empty answer so that the fold can count it. The id is
            // surely present, because the queue took no record without one.
            results.emplace_back(std::string(daemon_link::trim_unicode(*record.orvik_id)),
                                 answer ? std::optional<Json>(std::move(*answer)) : std::nullopt);
        }
    };
    {
        // Counted before the first worker starts: each one takes from the
        // queue at once, so a count read as they start could stop at three.
        auto const workers = std::min(queue.size(), kJobWorkers);
        // The threads join when this block ends, which is why the results can be read below
        // without the lock.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back(worker);
    }
    CollectedJobs collected;
    for (auto const& [orvik_id, answer] : results)
        collect_reconcile_jobs(collected, orvik_id, answer);
    return collected_jobs_answer(std::move(collected));
}

std::expected<Json, RuntimeSurfaceError> owner_device_reconcile_job_revive(std::string_view job_id,
                                                                           std::string_view orvik_id)
{
    auto job = daemon_link::trim_unicode(job_id);
    auto orvik = daemon_link::trim_unicode(orvik_id);
    // Tested after trimming, so ids of blanks alone are refused before the record lookup.
    if (job.empty() || orvik.empty())
        return std::unexpected(retry_refusal(kChooseJobToRetry));
    auto record = daemon_link::record_for_orvik(std::string(orvik));
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    if (record->is_archived())
        return std::unexpected(retry_refusal(kArchivedCannotSync));
    Json body = Json::object();
    body["job_id"] = std::string(job);
    // The last argument permits starting the daemon; the list leaves that to its caller, a retry
    // grants it.
    return runtime::request_with_runtime_acquisition(*record, "POST", "/api/v1/owner-device/reconcile-jobs/revive",
                                                     common::dump_json(body), std::chrono::seconds(5), true);
}

}
