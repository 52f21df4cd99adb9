// The report reader keeps a removal going, but never beside its own launch:
// while the desktop that prepared a bundle is alive and its worker has not
// reported its start, asking leaves the bundle alone; once that desktop is
// gone, asking resumes the removal.

#include "removal/report.h"

#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"
#include "uninstall_protocol/removal_fixture.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quillmere::removal {
namespace {

namespace up = uninstall_protocol;
using up::testing::RemovalFixture;

// The device-change lease of the fixture's removal, written by `pid` with
// its start identity `identity`, as a launch writes it.
void bind_desktop(RemovalFixture& f, std::uint32_t pid, std::string const& identity)
{
    auto path = f.runtime_root / gateway::kLeaseFileName;
    std::filesystem::remove(path);
    gateway::MutationLeaseBinding binding;
    binding.generation = f.request.generation;
    binding.owner_token = f.request.owner_token;
    binding.operation = "desktop_uninstall";
    binding.mode = "remove";
    binding.plan_digest = f.request.plan_digest;
    binding.report_path = f.paths.result;
    binding.created_at_unix_ms = f.request.created_at_unix_ms;
    binding.desktop_pid = pid;
    binding.desktop_start_identity = identity;
    ASSERT_TRUE(gateway::write_new_binding(path, binding).has_value());
}

std::string own_identity()
{
    return gateway::detached_process_start_identity(static_cast<std::uint32_t>(::getpid())).value().value();
}

TEST(ControlledReport, ARemovalItsLiveDesktopIsStillLaunchingIsLeftToTheLaunch)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    bind_desktop(f, static_cast<std::uint32_t>(::getpid()), own_identity());

    auto report = controlled_uninstall_report(f.paths);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["state"], "continuing");
    EXPECT_EQ((*report)["mutation_admission_locked"], true);
    auto lease = up::read_lease(f.paths.lease).value();
    EXPECT_EQ(lease.stage, up::LeaseStage::Prepared);
    EXPECT_FALSE(lease.worker_pid.has_value()) << "a worker was started beside the launch";
}

TEST(ControlledReport, ARemovalWhoseLaunchingDesktopIsGoneIsResumed)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    bind_desktop(f, static_cast<std::uint32_t>(gone), "linux:1:" + std::string(64, '0'));
    up::testing::script_worker({ { "hold_for_cancel", true } });

    auto report = controlled_uninstall_report(f.paths);
    ASSERT_TRUE(report.has_value()) << report.error();
    auto lease = up::read_lease(f.paths.lease).value();
    ASSERT_TRUE(lease.worker_pid.has_value()) << "no worker was started";
    EXPECT_GE(lease.stage, up::LeaseStage::WorkerSpawned);
    ::kill(-static_cast<pid_t>(*lease.worker_pid), SIGKILL);
    up::wait_for_worker_exit(static_cast<pid_t>(*lease.worker_pid), std::chrono::seconds(10));
}

}
}
