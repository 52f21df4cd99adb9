/*
 * Runs a removal launch as one straight sequence in which a failed step returns its error at once.
 * The generation and owner token drawn here go unchanged into the lease, the bundle's request and
 * the answer, and so tie the three together. Once the lease is written, a guard object releases it
 * on an early return; when the bundle exists, the guard is disarmed and the worker start takes
 * over that duty. The order therefore matters: verify and probe before the lease, the lease before
 * the bundle, the bundle before the start.
 */
#include "removal/launch.h"
#include "removal/texts.h"
#include "removal/trusted_worker.h"
#include "removal/worker_probe.h"

#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"
#include "uninstall_protocol/bundle.h"
#include "uninstall_protocol/desktop_ops.h"
#include "uninstall_protocol/launch.h"
#include "uninstall_protocol/private_files.h"

#include <limits>
#include <optional>
#include <unistd.h>

namespace quillmere::removal {

namespace fs = std::filesystem;
namespace up = uninstall_protocol;
using common::Json;

namespace {

// Added to the request's creation time to give its deadline: a request made at 1000000 ends at
// 1120000.
constexpr std::uint64_t kRemovalWindowMs = 120000;

// Undoes a launch that failed before its bundle was handed to the worker:
// the desktop mutation lease is released while it still names this removal.
struct PendingControlledLaunchCleanup {
    fs::path runtime_root;
    gateway::MutationLeaseBinding binding;
    bool armed { true };

    // A destructor cannot return an error and the caller is already getting the one that stopped
    // the launch, so the release result is dropped.
    ~PendingControlledLaunchCleanup()
    {
        if (armed)
            (void)gateway::release_active_mutation_lease(runtime_root, binding);
    }
};

// Puts the one clock message in place of whatever detail the clock call reports, for both readings
// below.
std::expected<std::uint64_t, std::string> removal_clock()
{
    auto now = up::unix_time_ms();
    if (!now)
        return std::unexpected(kClockUnreadable);
    return *now;
}

}

std::expected<Json, std::string> launch_controlled_uninstall(runtime::agentd_locator::LocatedAgentd const& located,
                                                             std::string const& mode, std::string const& plan_digest,
                                                             LaunchStepReached const& reached)
{
    // `reached` is empty by default, and calling an empty std::function throws, hence the test.
    // The lambda refers to this call's parameter, so its copy in `options` must not be used after
    // the function returns.
    auto step = [&](std::string_view name) {
        if (reached)
            reached(name);
    };
    auto source = trusted_controlled_worker_source(located);
    if (!source)
        return std::unexpected(source.error());
    // The probe runs the very file that was just verified.
    auto worker_fd = up::open_private_or_installed_file(source->worker_path);
    if (!worker_fd)
        return std::unexpected(kRemovalWorkerChanged);
    // Compares the opened file with the identity recorded at verification, so a file swapped in at
    // the same path between the two is refused.
    auto pinned = up::object_identity_from_open_file(worker_fd->get(), source->worker_path, source->worker_sha256);
    if (!pinned || !(*pinned == source->worker_identity))
        return std::unexpected(kRemovalWorkerChanged);
    auto probe = probe_controlled_worker(source->worker_path, mode, plan_digest, worker_fd->get());
    worker_fd->reset();
    if (!probe)
        return std::unexpected(probe.error());

    auto root = gateway::canonical_mutation_runtime_root();
    if (!root)
        return std::unexpected(root.error());
    // Asked early, before anything is written. The state can change afterwards, which is why the
    // lease write further down still takes the update lock.
    if (auto admitted = gateway::ensure_mutation_admission_available_at_root(*root); !admitted)
        return std::unexpected(admitted.error());
    auto generation = up::secure_random_hex(16);
    // When the first draw fails, its error is copied instead of drawing again, so one test below
    // covers both.
    auto owner_token = generation ? up::secure_random_hex(16) : generation;
    if (!generation || !owner_token)
        return std::unexpected(kReportNotPrepared);
    auto lease_created = removal_clock();
    if (!lease_created)
        return std::unexpected(lease_created.error());
    // A pid alone can be reused after the process ends; paired with the start identity it names
    // this process.
    auto own_pid = static_cast<std::uint32_t>(::getpid());
    auto own_identity = gateway::detached_process_start_identity(own_pid);
    if (!own_identity)
        return std::unexpected(own_identity.error());
    // There are two layers here: the lookup itself may fail, or it may succeed and find no
    // identity. Either way no lease is written, since its owner could not be told later.
    if (!*own_identity)
        return std::unexpected(kOwnerUnverified);

    // Computed here because the lease has to name the report path before the directory is
    // prepared. The request further down takes its path from the prepared directory instead.
    auto bundle_dir = *root / (std::string(gateway::kRemovalBundlePrefix) + *generation);
    gateway::MutationLeaseBinding binding {
        .schema = 1,
        .generation = *generation,
        .owner_token = *owner_token,
        .operation = "desktop_uninstall",
        .mode = mode,
        .plan_digest = plan_digest,
        .report_path = bundle_dir / "result.json",
        .created_at_unix_ms = *lease_created,
        .desktop_pid = own_pid,
        .desktop_start_identity = **own_identity,
    };
    if (auto ok = gateway::validate_private_path(*root); !ok)
        return std::unexpected(ok.error());
    if (auto ok = gateway::validate_binding_for_root(*root, binding); !ok)
        return std::unexpected(ok.error());
    {
        // Held only for the write: while it is, no device change can be
        // admitted, and a busy lock means one is running.
        auto lock = gateway::try_acquire_update_lock(*root);
        if (!lock)
            return std::unexpected(lock.error());
        auto written = gateway::write_new_binding(*root / gateway::kLeaseFileName, binding);
        if (!written)
            return std::unexpected(written.error());
    }
    // Built straight after the write, so the step callback and every return up to the disarming
    // are covered. It gives back the lease only; bundle files already made stay.
    PendingControlledLaunchCleanup cleanup { *root, binding };
    step("lease written");

    auto prepared = up::prepare_report_directory(*root, *generation);
    if (!prepared)
        return std::unexpected(prepared.error());
    auto const& paths = prepared->paths;
    step("bundle prepared");
    // Drawn separately from the generation, so the two copies get names of their own inside the
    // bundle directory.
    auto worker_name = up::secure_random_hex(16);
    auto recovery_name = worker_name ? up::secure_random_hex(16) : worker_name;
    if (!worker_name || !recovery_name)
        return std::unexpected(worker_name ? recovery_name.error() : worker_name.error());
    auto worker_copy = copy_trusted_worker(*source, paths.directory / ("quillmere-agentd-controlled-worker-" + *worker_name));
    if (!worker_copy)
        return std::unexpected(worker_copy.error());
    auto recovery_copy
        = copy_trusted_worker(*source, paths.directory / ("quillmere-agentd-controlled-recovery-" + *recovery_name));
    if (!recovery_copy)
        return std::unexpected(recovery_copy.error());
    step("worker copied");
    auto installed_worker = up::object_identity(source->worker_path, source->worker_sha256);
    if (!installed_worker)
        return std::unexpected(installed_worker.error());
    auto installed_manifest = up::object_identity(source->manifest_path, source->manifest_sha256);
    if (!installed_manifest)
        return std::unexpected(installed_manifest.error());

    // Read again rather than reusing the lease's time, so preparing the bundle and copying the
    // worker do not eat into the window.
    auto request_created = removal_clock();
    if (!request_created)
        return std::unexpected(request_created.error());
    // Without this test the deadline could wrap around to a small number and already lie in the
    // past.
    if (*request_created > std::numeric_limits<std::uint64_t>::max() - kRemovalWindowMs)
        return std::unexpected(gateway_uncertain());
    auto parsed_mode = up::Mode::parse(mode);
    if (!parsed_mode)
        return std::unexpected(parsed_mode.error());
    auto root_identity = up::directory_identity(*root);
    if (!root_identity)
        return std::unexpected(root_identity.error());

    up::Request request;
    request.schema = 3;
    request.protocol = std::string(up::kProtocolName);
    request.generation = *generation;
    request.owner_token = *owner_token;
    request.mode = *parsed_mode;
    request.plan_digest = plan_digest;
    request.runtime_root = *root;
    request.runtime_root_identity = *root_identity;
    request.lease_platform_identity = prepared->lease_identity;
    request.update_lock_platform_identity = prepared->update_lock_identity;
    request.execution_lock_platform_identity = prepared->worker_lock_identity;
    request.report_path = paths.result;
    request.report_directory_identity = prepared->directory_identity;
    request.installed_manifest = *installed_manifest;
    request.installed_worker = *installed_worker;
    request.runtime_worker = *worker_copy;
    request.runtime_recovery_worker = *recovery_copy;
    // The hash and the actions handed to create_bundle come from the same probe, so they describe
    // one plan.
    request.action_snapshot_hash = probe->action_snapshot_hash;
    request.created_at_unix_ms = *request_created;
    request.deadline_unix_ms = *request_created + kRemovalWindowMs;
    if (auto created = up::create_bundle(request, probe->actions); !created)
        return std::unexpected(created.error());
    step("bundle created");

    // From here the worker start gives the bundle up itself when it fails
    // before the worker took over.
    cleanup.armed = false;
    up::WorkerRunOptions options;
    options.reached = step;
    auto started = up::launch_worker(paths, request, options);
    if (!started)
        return std::unexpected(started.error());

    // The keys are added in the order the launch test expects to find them.
    Json answer = Json::object();
    answer["status"] = "accepted";
    answer["state"] = "continuing";
    answer["generation"] = *generation;
    answer["owner_token"] = *owner_token;
    answer["plan_digest"] = plan_digest;
    answer["mutation_admission_locked"] = true;
    answer["cancellation_available"] = true;
    answer["mode"] = mode;
    answer["report_path"] = paths.result.native();
    answer["deadline_unix_ms"] = request.deadline_unix_ms;
    answer["worker_pid"] = started->pid;
    answer["message"] = kRemovalStarted;
    return answer;
}

}
