#pragma once
// Starting the removal worker from its private copy and following it until
// it has recorded its start. Every worker started here is reaped, so a
// finished worker never lingers as a zombie that looks alive; a launch that
// is given up first kills its worker and confirms it ended.

#include "uninstall_protocol/lease.h"
#include "common/clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quillmere::uninstall_protocol {

struct WorkerRunOptions {
    std::chrono::milliseconds start_window { 5000 };
    // Measures the start window; never null.
    common::Clock const* clock { &common::system_clock() };
    // Told "worker spawned" once the worker runs and "spawn recorded" once
    // the lease names it.
    std::function<void(std::string_view step)> reached;
};

// The launch's sentences for the owner.
inline constexpr char const* kWorkerNotStarted =
    "Quillmere couldn't start its removal worker. Repair or update Quillmere, then try again.";
inline constexpr char const* kWorkerProcessUnverified = "Quillmere couldn't verify the removal worker. Please try again.";
inline constexpr char const* kHelperNotFound =
    "Quillmere can't find its removal helper. Repair the service, then try again.";
inline constexpr char const* kRemovalNotStarted = "Quillmere couldn't start removal. Please try again.";
// Every lock, identity or file uncertainty of a removal; the gateway's
// mutation_admission_uncertain() is the same sentence.
inline constexpr char const* kRemovalStateUncertain =
    "Quillmere couldn't verify whether removal is still running. Check the saved removal report before trying "
    "another device change.";

// "exit status: 3" or "signal: 9 (SIGKILL)".
std::string wait_status_description(int wait_status);

// "Quillmere's removal worker stopped before it was ready ({status}). ..."
std::string worker_stopped_before_ready(std::string_view status);

// Prints the start error as one standard-error line and answers the owner's
// sentence for it: the helper missing, or not started.
std::string spawn_uninstall_error(int error_number);

// The worker's environment: PATH fixed, and only the home and temporary
// folder variables of our own environment that are set and not empty.
std::vector<std::string> worker_environment();

struct StartedWorker {
    pid_t pid { 0 };
    std::string start_identity;
    Lease lease; // the line that recorded the spawn
};

// The first start of a freshly created bundle's worker: spawn the run copy
// from the descriptor that was checked against its recorded identity, under
// a cleared environment with null standard streams; record it, wait for the
// worker's own start record. A failure before the worker started gives the
// launch up (abort_prestart_bundle) only after the child is confirmed gone;
// a bundle read that fails inside the start window leaves the child running
// and the launch not given up.
Result<StartedWorker> launch_worker(ReportPaths const& paths, Request const& request,
                                    WorkerRunOptions const& options = {});

// A later start of an interrupted removal: the run copy when it still is
// exactly the recorded object, else the recovery copy; recorded as a
// pre-start respawn or a resume depending on `expected` (the lease the
// caller loaded).
Result<StartedWorker> resume_worker(ReportPaths const& paths, Request const& request, Lease const& expected,
                                    WorkerRunOptions const& options = {});

// Why a resume did not start a recorded worker. With `recording_refused` the
// lease changed under us (another reader resumed first): our child was
// killed and reaped, and the caller reads back what the other reader did.
struct ResumeFailure {
    std::string text;
    bool recording_refused { false };
};

// A resume from `copy`, already chosen and verified by the caller: started
// pinned to the checked descriptor under the cleared environment, recorded
// as a pre-start respawn or a resume depending on `expected`, and reaped by
// its own thread when it ends.
std::expected<StartedWorker, ResumeFailure> resume_worker_from(ReportPaths const& paths, Lease const& expected,
                                                              ObjectIdentity const& copy);

// The wait status of a worker started here once it has ended, waiting at
// most `timeout`; nullopt while it still runs.
std::optional<int> wait_for_worker_exit(pid_t pid, std::chrono::milliseconds timeout);

}
