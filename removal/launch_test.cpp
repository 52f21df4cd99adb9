#include "removal/plan.h"
#include "removal/testing/installed_worker.h"
#include "removal/texts.h"

#include "gateway/admission.h"
#include "gateway/mutation_lease.h"
#include "uninstall_protocol/launch.h"
#include "common/process.h"
#include "common/text.h"
#include "platform/proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace quillmere::removal {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::InstalledWorker;

// Uses EXPECT because ASSERT needs a function returning void. If the dry run fails, the empty
// digest goes on to the caller.
std::string preview_digest(std::string const& mode = "remove")
{
    auto plan = uninstall(mode, true, "");
    EXPECT_TRUE(plan.has_value()) << plan.error();
    return plan ? common::string_at(*plan, "plan_digest").value_or("") : "";
}

// Keeps the order in which the object yields its keys, so a test can check the order as well as
// the names.
std::vector<std::string> keys_of(Json const& object)
{
    std::vector<std::string> out;
    for (auto const& [key, value] : object.items())
        out.push_back(key);
    return out;
}

// With the error-code form, a root that cannot be read yields an empty list instead of an
// exception.
std::vector<fs::path> bundles(fs::path const& root)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto const& entry : fs::directory_iterator(root, ec))
        if (entry.path().filename().native().starts_with("quillmere-desktop-removal-"))
            out.push_back(entry.path());
    return out;
}

// The worker's own environment as the kernel shows it.
std::vector<std::string> environment_of(pid_t pid)
{
    auto bytes = common::read_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
    std::vector<std::string> out;
    // Entries are separated by NUL bytes. For `A=1\0B=2\0` the first end is 3 and the next start
    // 4, the second end is 7 and the next start 8, which is the size and stops the loop. A last
    // entry without its NUL runs to the end of the bytes.
    for (std::size_t at = 0; at < bytes.size();) {
        auto end = bytes.find('\0', at);
        if (end == std::string::npos)
            end = bytes.size();
        out.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Ends a worker the test holds at `running`, with its process group.
void end_worker(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    // Waits so that the worker is gone before the test's installation is torn down around it.
    uninstall_protocol::wait_for_worker_exit(pid, std::chrono::seconds(10));
}

TEST(ControlledLaunch, StartsTheRecordedWorkerUnderTheLease)
{
    InstalledWorker installed;
    installed.script(Json::array({ { { "cli", Json::array({ "uninstall-worker" }) },
                                     { "worker", { { "hold_for_cancel", true } } } } }));
    auto digest = preview_digest();
    // The digest is sent in capitals and expected back in lower case, in the answer, the request
    // and the lease, which shows that it is normalised before the launch uses it.
    auto upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto answer = uninstall("remove", false, upper);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto pid = static_cast<pid_t>(answer->value("worker_pid", 0));
    // Stops the test on a missing pid: `value` would then give 0, and killing group -0 would hit
    // the test's own process group.
    ASSERT_GT(pid, 0);

    EXPECT_THAT(keys_of(*answer), ::testing::ElementsAre("status", "state", "generation", "owner_token", "plan_digest",
                                                          "mutation_admission_locked", "cancellation_available", "mode",
                                                          "report_path", "deadline_unix_ms", "worker_pid", "message"));
    EXPECT_EQ((*answer)["status"], "accepted");
    EXPECT_EQ((*answer)["state"], "continuing");
    EXPECT_EQ((*answer)["plan_digest"], digest);
    EXPECT_EQ((*answer)["message"], kRemovalStarted);
    auto report = fs::path((*answer)["report_path"].get<std::string>());
    auto bundle = report.parent_path();
    EXPECT_EQ(bundle.parent_path(), installed.runtime_root());

    auto request = common::parse_json(common::read_file(bundle / "request.v3.json").value()).value();
    EXPECT_EQ(request["plan_digest"], digest);
    // The answer and the request on disk must agree on the deadline, 120000 ms after the request's
    // own creation time.
    EXPECT_EQ((*answer)["deadline_unix_ms"].get<std::uint64_t>(),
              request["created_at_unix_ms"].get<std::uint64_t>() + 120000);

    auto lease_text = common::read_file(installed.runtime_root() / "active-mutation-lease.json").value();
    auto lease = common::parse_json(lease_text).value();
    // Parsing and dumping again must give the same bytes, so added spaces or line breaks would
    // show up.
    EXPECT_EQ(lease_text, common::dump_json(lease)) << "compact";
    EXPECT_THAT(keys_of(lease), ::testing::ElementsAre("schema", "generation", "owner_token", "operation", "mode",
                                                        "plan_digest", "report_path", "created_at_unix_ms",
                                                        "desktop_pid", "desktop_start_identity", "executor_kind",
                                                        "stage"));
    EXPECT_EQ(lease["executor_kind"], "detached_erase");
    EXPECT_EQ(lease["stage"], "lease_acquired");
    EXPECT_EQ(lease["plan_digest"], digest);

    int copies = 0;
    for (auto const& entry : fs::directory_iterator(bundle)) {
        auto name = entry.path().filename().native();
        if (name.starts_with("quillmere-agentd-controlled-worker-")
            || name.starts_with("quillmere-agentd-controlled-recovery-")) {
            ++copies;
            // symlink_status looks at the entry itself, so a link to an executable would not pass
            // for a private copy.
            EXPECT_EQ(fs::symlink_status(entry.path()).permissions(), fs::perms(0700)) << name;
        }
    }
    EXPECT_EQ(copies, 2);

    // Device changes are refused while the removal holds the lease.
    EXPECT_FALSE(gateway::acquire_native_mutation_admission().has_value());

    auto environment = environment_of(pid);
    std::set<std::string> names;
    // Cuts at the first equals sign, so `HOME=/a=b` gives `HOME`.
    for (auto const& item : environment)
        names.insert(item.substr(0, item.find('=')));
    EXPECT_THAT(environment, ::testing::Contains("PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
    EXPECT_THAT(environment, ::testing::Contains("HOME=" + installed.home.path().native()));
    // This is a list of permitted names, not of required ones: a variable inherited from the
    // test's environment fails here, while a missing TMPDIR does not.
    for (auto const& name : names)
        EXPECT_THAT((std::set<std::string> { "PATH", "HOME", "USERPROFILE", "LOCALAPPDATA", "TMPDIR", "TEMP", "TMP" }),
                    ::testing::Contains(name));
    // The checks made once the pid is known use EXPECT, so a failed one still lets the test come
    // here and end the held worker.
    end_worker(pid);
}

// The failure comes after the launch has disarmed its own guard, so this covers the worker start
// giving the lease back.
TEST(ControlledLaunch, AWorkerThatExitsAtOnceGivesTheLeaseBack)
{
    InstalledWorker installed;
    installed.script(Json::array({ { { "cli", Json::array({ "uninstall-worker" }) }, { "exit_code", 3 } } }));
    auto answer = uninstall("remove", false, preview_digest());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), uninstall_protocol::worker_stopped_before_ready("exit status: 3"));
    EXPECT_FALSE(fs::exists(installed.runtime_root() / "active-mutation-lease.json"));
    EXPECT_EQ(bundles(installed.runtime_root()).size(), 1u) << "the bundle stays";
    // Being able to take an admission again shows more than the missing lease file does: nothing
    // else is still blocking device changes.
    EXPECT_TRUE(gateway::acquire_native_mutation_admission().has_value());
}

TEST(ControlledLaunch, RefusedWhileAnotherDeviceChangeRuns)
{
    InstalledWorker installed;
    auto digest = preview_digest();
    // Kept in a local so that it is still held while the launch is tried. The digest is fetched
    // beforehand, leaving the confirmed call as the only one made under it.
    auto admission = gateway::acquire_native_mutation_admission();
    ASSERT_TRUE(admission.has_value()) << admission.error();
    auto answer = uninstall("remove", false, digest);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), gateway::kUpdateLockBusy);
    EXPECT_FALSE(fs::exists(installed.runtime_root() / "active-mutation-lease.json"));
    EXPECT_TRUE(bundles(installed.runtime_root()).empty());
}

// The script holds the winner's worker, so its lease is still in place however late the other
// launch arrives. Which of the two wins is left open.
TEST(ControlledLaunch, OfTwoLaunchesAtOnceOneIsAccepted)
{
    InstalledWorker installed;
    installed.script(Json::array({ { { "cli", Json::array({ "uninstall-worker" }) },
                                     { "worker", { { "hold_for_cancel", true } } } } }));
    auto digest = preview_digest();
    // The async policy forces separate threads; a deferred call would run only at `get`, one after
    // the other.
    auto first = std::async(std::launch::async, [&] { return uninstall("remove", false, digest); });
    auto second = std::async(std::launch::async, [&] { return uninstall("remove", false, digest); });
    auto a = first.get();
    auto b = second.get();
    EXPECT_NE(a.has_value(), b.has_value()) << (a ? "" : a.error()) << " / " << (b ? "" : b.error());
    // Looks at both answers, so if both were wrongly accepted neither worker is left running.
    for (auto const* won : { &a, &b })
        if (won->has_value())
            end_worker(static_cast<pid_t>((*won)->value("worker_pid", 0)));
}

TEST(ControlledLaunch, RemovesTheLauncherEntryItsIconAndTheAutostartEntry)
{
    InstalledWorker installed;
    auto entry = installed.home.data_home() / "applications" / "app.quillmere.desktop.desktop";
    auto icon = installed.home.data_home() / "icons" / "hicolor" / "32x32" / "apps" / "app.quillmere.desktop.png";
    auto autostart = installed.home.path() / ".config" / "autostart" / "app.quillmere.desktop.desktop";
    // Sits in the same directory as the launcher entry, so a removal that cleared the whole
    // directory would be caught.
    auto bystander = installed.home.data_home() / "applications" / "other.desktop";
    for (auto const& file : { entry, icon, autostart, bystander }) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    auto answer = uninstall("remove", false, preview_digest());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The launch answers while the worker is still running, so the files can be judged only after
    // it has ended.
    uninstall_protocol::wait_for_worker_exit(static_cast<pid_t>(answer->value("worker_pid", 0)), std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_TRUE(fs::exists(bystander));
    EXPECT_TRUE(fs::exists(installed.worker)) << "the stand-in's plan leaves the installed daemon alone";
}

TEST(RemovalPlan, ConfirmedRequestsAreCheckedBeforeAnythingRuns)
{
    InstalledWorker installed;
    // The cases differ from a valid request by one detail: a capital letter, a trailing space, 63
    // or 65 digits instead of 64, or a last digit `g` that is not hexadecimal. The first shows
    // that the mode is checked for dry runs too.
    struct Case {
        std::string mode;
        bool dry_run;
        std::string digest;
        std::string refusal;
    } cases[] = {
        { "Remove", true, "", kChooseMode },
        { "remove ", false, std::string(64, 'a'), kChooseMode },
        { "remove", false, std::string(63, 'a'), kPreviewFirst },
        { "remove", false, std::string(65, 'a'), kPreviewFirst },
        { "erase", false, std::string(63, 'a') + "g", kPreviewFirst },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.digest);
        auto answer = uninstall(c.mode, c.dry_run, c.digest);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.refusal);
    }
    EXPECT_TRUE(bundles(installed.runtime_root()).empty());
}

// The pid of the stand-in's first "uninstall" run, once it has logged it.
std::optional<pid_t> dry_run_pid(InstalledWorker const& installed)
{
    // Opened afresh at each call, so a caller can poll. A log that does not exist yet simply gives
    // no lines.
    std::ifstream log(installed.home.path() / ".quillmere" / "standin" / "log.jsonl");
    std::string line;
    while (std::getline(log, line)) {
        // A line caught half written does not parse and is passed over; the next poll reads it
        // whole.
        auto entry = common::parse_json(line);
        if (entry && entry->value("kind", "") == "cli" && entry->contains("args") && (*entry)["args"].size() > 0
            && (*entry)["args"][0] == "uninstall")
            return static_cast<pid_t>((*entry)["pid"].get<int>());
    }
    return std::nullopt;
}

// Signal 0 still succeeds for a process that has ended but has not been reaped, so the zombie test
// is needed to count it as ended.
bool process_ended(pid_t pid) { return ::kill(pid, 0) != 0 || platform::process_is_zombie(pid); }

TEST(RemovalPlan, ADryRunThatDoesNotAnswerGivesNoPlanAndIsEnded)
{
    InstalledWorker installed;
    installed.script(Json::array({ { { "cli", Json::array({ "uninstall" }) }, { "stall", true } } }));
    auto plan = removal_plan(runtime::agentd_locator::locate_agentd(), "remove", 1);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), kPlanNotPrepared);
    auto pid = dry_run_pid(installed);
    ASSERT_TRUE(pid.has_value());
    // Checked at once, without a wait: the dry run has to be over by the time removal_plan
    // returns.
    EXPECT_TRUE(process_ended(*pid));
}

// The caller is a program of its own and gets SIGKILL, so it has no chance to stop its dry run
// itself.
TEST(RemovalPlan, ADryRunEndsWithTheApplicationThatAskedForIt)
{
    InstalledWorker installed;
    installed.script(Json::array({ { { "cli", Json::array({ "uninstall" }) }, { "stall", true } } }));
    common::ProcessSpec spec;
    spec.program = (quillmere::testing::bin_dir() / "quillmere-removal-launch-child").native();
    spec.args = { "preview" };
    auto caller = common::spawn_detached(spec);
    ASSERT_TRUE(caller.has_value()) << caller.error();
    std::optional<pid_t> pid;
    // Killing the caller before the dry run has logged itself would prove nothing, so the test
    // waits for its pid first.
    while (!(pid = dry_run_pid(installed)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(*caller, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(*caller, &status, 0), *caller);
    // Only a guard against hanging the whole run: the dry run is killed as
    // its caller ends.
    for (int i = 0; i < 6000 && !process_ended(*pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 6000 sleeps of 10 ms, about a minute, and this check then
    // reports the survivor.
    EXPECT_TRUE(process_ended(*pid)) << "the dry run outlived the application that asked for it";
    ::kill(*pid, SIGKILL);
}

}
}
