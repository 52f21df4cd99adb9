#pragma once
// Starting the removal worker from its private copy and following it until
// it has recorded its start. Every worker started here is reaped, so a
// finished worker never lingers as a zombie that looks alive; a launch that
// is given up first kills its worker and confirms it ended.

#include "uninstall_protocol/lease.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quillmere::uninstall_protocol {

struct WorkerRunOptions {
    // Extra environment for the worker (test knobs).
    std::vector<std::pair<std::string, std::string>> set_env;
    std::chrono::milliseconds start_window { 5000 };
};

struct StartedWorker {
    pid_t pid { 0 };
    std::string start_identity;
    Lease lease; // the line that recorded the spawn
};

// The first start of a freshly created bundle's worker: spawn the run copy,
// record it, wait for the worker's own start record. A failure before the
// worker started gives the launch up (abort_prestart_bundle) only after the
// child is confirmed gone.
Result<StartedWorker> launch_worker(ReportPaths const& paths, Request const& request,
                                    WorkerRunOptions const& options = {});

// A later start of an interrupted removal: the run copy when it still is
// exactly the recorded object, else the recovery copy; recorded as a
// pre-start respawn or a resume depending on `expected` (the lease the
// caller loaded).
Result<StartedWorker> resume_worker(ReportPaths const& paths, Request const& request, Lease const& expected,
                                    WorkerRunOptions const& options = {});

// The wait status of a worker started here once it has ended, waiting at
// most `timeout`; nullopt while it still runs.
std::optional<int> wait_for_worker_exit(pid_t pid, std::chrono::milliseconds timeout);

}
