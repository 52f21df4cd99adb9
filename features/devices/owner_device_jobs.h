#pragma once
// Team sync: every orvik that should reach a newly paired phone syncs itself
// to it as a job of its own daemon. The jobs of all orviks are gathered into
// one list, newest first, with a count of the orviks that could not be read;
// a parked job is retried at its own orvik. The desktop never changes a job
// row or judges its state.

#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

namespace quillmere::features::devices {

using common::Json;
using gateway::RuntimeSurfaceError;

inline constexpr char const* kChooseJobToRetry = "Choose which assistant to retry.";
inline constexpr char const* kArchivedCannotSync = "That assistant is archived and cannot sync to a phone.";

// How long one orvik's daemon has to answer its jobs.
inline constexpr std::chrono::milliseconds kReconcileJobsReadLimit { 3000 };

// {"data": {"status": "listed", "jobs": [...], "incomplete", "unavailable_count"}}
std::expected<Json, RuntimeSurfaceError> owner_device_reconcile_jobs_at(
    std::filesystem::path const& root, bool start_allowed,
    std::chrono::milliseconds read_limit = kReconcileJobsReadLimit);

// One daemon's jobs folded into the collected list: the rows tagged with
// that orvik go in, anything else counts as unavailable.
struct CollectedJobs {
    Json jobs = Json::array();
    std::int64_t unavailable { 0 };
};
void collect_reconcile_jobs(CollectedJobs& collected, std::string const& orvik_id, std::optional<Json> const& answer);
Json collected_jobs_answer(CollectedJobs collected);

// The blocking work of the revive, after the admission.
std::expected<Json, RuntimeSurfaceError> owner_device_reconcile_job_revive(std::string_view job_id,
                                                                           std::string_view orvik_id);

}
