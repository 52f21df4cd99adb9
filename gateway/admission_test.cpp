/*
 * Runs the admission gate against real lease files, bundle folders and locks inside a temporary
 * home. Most tests record a lease, shape the bundle folder beside its report path, and then read
 * which sentence acquire_native_mutation_admission refuses with, since that sentence shows which
 * branch decided. Where a report matters, ScopedRemovalServices swaps in a callback for the length
 * of a scope.
 */
#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::gateway {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::record_lease;
using testing::valid_lease;
using testing::write_text;

std::string const kUncertain = mutation_admission_uncertain();

// The id of a process that has ended and been reaped.
std::uint32_t dead_pid()
{
    pid_t child = ::fork();
    // _exit skips the exit handlers and the buffered output the child inherited, which would
    // otherwise run or be printed twice.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now; as a zombie it would still occupy its pid.
    return static_cast<std::uint32_t>(child);
}

// Restores the removal services in use when the test ends.
class ScopedRemovalServices {
public:
    // The services in use are saved by the initializer, before the body installs the new ones; the
    // other way round the destructor would restore the replacement.
    explicit ScopedRemovalServices(RemovalServices services) : m_saved(removal_services())
    {
        install_removal_services(std::move(services));
    }
    ~ScopedRemovalServices() { install_removal_services(m_saved); }

private:
    RemovalServices m_saved;
};

class AdmissionTest : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it, so root() and the code under test
    // resolve inside this home.
    quillmere::testing::TempHome home;
    fs::path root() { return canonical_mutation_runtime_root().value(); }

    // No lock of anyone is left: the exclusive lock is free at once.
    void expect_no_lock_held()
    {
        // Separately opened files compete for a flock even within one process, so a guard leaked
        // by the code under test makes this attempt fail.
        auto lock = try_acquire_update_lock(root());
        EXPECT_TRUE(lock.has_value()) << "a lock was left held";
    }
};

TEST_F(AdmissionTest, TheRefusalSentencesHaveTheirLengths)
{
    // Both sentences share a 64-byte ending after a space; their openings have 25 and 32 bytes,
    // which gives 90 and 97. Rewording either one must keep its length or change the number here.
    EXPECT_EQ(std::string(kRemovalStillRunning).size(), 90u);
    EXPECT_EQ(std::string(kRemovalBeingPrepared).size(), 97u);
}

TEST_F(AdmissionTest, FirstAcquisitionCreatesRootAndLockAndTwoMayBeHeld)
{
    // Both guards stay in scope to the end of the test, so the second is granted beside the first
    // and not after it.
    auto first = acquire_native_mutation_admission();
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = acquire_native_mutation_admission();
    ASSERT_TRUE(second.has_value()) << second.error();
    auto runtime = home.path() / ".quillmere-desktop-runtime";
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the runtime folder would show
    // its own mode and not pass for a 0700 folder.
    ASSERT_EQ(::lstat(runtime.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(runtime / kUpdateLockFileName));
    // Both hold the shared lock, so a removal cannot record its lease.
    EXPECT_FALSE(try_acquire_update_lock(root()).has_value());
}

TEST_F(AdmissionTest, FirstAcquisitionsRacingEachOtherAreAllGranted)
{
    // Several device changes at start-up find no runtime root yet and all
    // create it at once.
    std::vector<std::future<std::expected<MutationAdmissionGuard, std::string>>> racing;
    // The async policy gives each call its own thread; the default policy could defer them all
    // until get() and run them one by one, with no race at all.
    for (int i = 0; i < 8; ++i)
        racing.push_back(std::async(std::launch::async, [] { return acquire_native_mutation_admission(); }));
    for (auto& admission : racing) {
        auto result = admission.get();
        EXPECT_TRUE(result.has_value()) << failure_of(result);
    }
}

TEST_F(AdmissionTest, ControlledRemovalDecidesByItsReport)
{
    auto r = root();
    // The writer is this running process, so settling the lease would answer
    // kRemovalBeingPrepared. Getting kRemovalStillRunning instead shows that the request file led
    // to the report.
    auto lease = valid_lease(r, MutationLeaseStage::MonitorSpawned);
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto bundle = lease.report_path.parent_path();
    fs::create_directory(bundle);
    write_text(bundle / "request.v3.json", "{}");

    // The least report reader says the removal still holds device changes.
    EXPECT_EQ(failure_of(acquire_native_mutation_admission()), kRemovalStillRunning);
    expect_no_lock_held();

    struct Case {
        char const* name;
        common::Json report;
        bool release;
        std::string expected; // empty: granted
    };
    // Two rows carry the same unlocked report and differ only in whether the lease is gone. With
    // it still on disk the first look lets the change through, and the second look, under the
    // shared lock, refuses it.
    Case cases[] = {
        { "locked true", { { "mutation_admission_locked", true } }, false, kRemovalStillRunning },
        { "locked missing", common::Json::object(), false, kRemovalStillRunning },
        { "locked not a boolean", { { "mutation_admission_locked", "false" } }, false, kRemovalStillRunning },
        { "unlocked but lease still on disk", { { "mutation_admission_locked", false } }, false, kRemovalStillRunning },
        { "unlocked and released", { { "mutation_admission_locked", false } }, true, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round of the loop, so each case starts from the services in use before.
        // The other report service is left null because a bundle with a controlled request must
        // not reach it.
        ScopedRemovalServices services(RemovalServices {
            .controlled_uninstall_report = [&](ReportPaths const& paths) -> std::expected<common::Json, std::string> {
                EXPECT_EQ(paths.result, lease.report_path);
                // Releasing needs the exclusive lock and works here because the report is read
                // before the shared lock is taken.
                if (c.release) {
                    EXPECT_TRUE(release_active_mutation_lease(r, lease).has_value());
                }
                return c.report;
            },
            .uninstall_report = nullptr,
        });
        auto admission = acquire_native_mutation_admission();
        if (c.expected.empty()) {
            EXPECT_TRUE(admission.has_value());
        } else {
            EXPECT_EQ(failure_of(admission), c.expected);
        }
    }
}

TEST_F(AdmissionTest, UnreadableControlledReportIsUncertain)
{
    auto r = root();
    auto lease = valid_lease(r, MutationLeaseStage::MonitorSpawned);
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto bundle = lease.report_path.parent_path();
    fs::create_directory(bundle);
    write_text(bundle / "request.v3.json", "{}");
    ScopedRemovalServices services(RemovalServices {
        .controlled_uninstall_report = [](ReportPaths const&) -> std::expected<common::Json, std::string> {
            return std::unexpected("report gone");
        },
        .uninstall_report = nullptr,
    });
    // The service's own words, "report gone", are not passed on; a report that cannot be read
    // gives the general sentence.
    EXPECT_EQ(failure_of(acquire_native_mutation_admission()), kUncertain);
    expect_no_lock_held();
}

TEST_F(AdmissionTest, OlderUnfinishedRemovalPassesItsSentenceOn)
{
    auto r = root();
    auto lease = valid_lease(r);
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto bundle = lease.report_path.parent_path();
    fs::create_directory(bundle);
    write_text(bundle / "request.v2.json", "{}");
    // The same lease without a bundle gives kRemovalBeingPrepared, so the v2 request alone brings
    // this sentence out, and it arrives unchanged instead of becoming the uncertain one.
    EXPECT_EQ(failure_of(acquire_native_mutation_admission()), kOlderRemovalUnfinished);
}

TEST_F(AdmissionTest, LeaseOfARemovalBeingPreparedByARunningDesktop)
{
    auto r = root();
    // Our own process wrote it and is still running with the same identity.
    ASSERT_TRUE(record_lease(r, valid_lease(r)).has_value());
    // With no bundle folder there is neither a request nor metadata, so the decision falls to the
    // writer: pid and start identity both match a live process.
    EXPECT_EQ(failure_of(acquire_native_mutation_admission()), kRemovalBeingPrepared);
    // The refusal must leave the lease in place, as its writer still relies on it.
    EXPECT_TRUE(fs::exists(r / kLeaseFileName));
    expect_no_lock_held();
}

// A lease whose folder holds no request and no metadata: nothing was ever
// started from it, so once its writer is gone at an early stage it only
// blocks device changes, whether or not its folder was made (a launch
// killed while it copied its worker leaves the folder with its locks and
// an empty lease log).
TEST_F(AdmissionTest, StaleLeaseOfAGoneWriterIsClearedWhileItsFolderHoldsNoRemoval)
{
    struct Case {
        char const* name;
        MutationLeaseStage stage;
        bool gone_by_reuse; // our pid with another identity instead of a dead pid
        std::vector<char const*> bundle_files; // written into the folder
        bool bundle_folder;
        bool cleared;
        bool dotted = false; // the report path spelled with an inner '.'
    };
    // The stage and the writer decide, not the folder: LeaseAcquired and ReportCreated are cleared
    // with or without one, while MonitorSpawnIntent stays blocked both ways even though its writer
    // is dead.
    Case cases[] = {
        { "dead writer at lease_acquired, no bundle", MutationLeaseStage::LeaseAcquired, false, {}, false, true },
        { "dead writer, report path with an inner '.'", MutationLeaseStage::LeaseAcquired, false, {}, false, true,
          true },
        { "dead writer at report_created, no bundle", MutationLeaseStage::ReportCreated, false, {}, false, true },
        { "reused pid at lease_acquired, no bundle", MutationLeaseStage::LeaseAcquired, true, {}, false, true },
        { "dead writer, empty bundle folder", MutationLeaseStage::LeaseAcquired, false, {}, true, true },
        { "dead writer, bundle with only its locks and lease log", MutationLeaseStage::LeaseAcquired, false,
          { "lease.v3.json", ".contract-v3.update-lock", ".contract-v3.worker-lock" }, true, true },
        { "dead writer at monitor_spawn_intent", MutationLeaseStage::MonitorSpawnIntent, false, {}, false, false },
        { "dead writer at monitor_spawn_intent with a folder", MutationLeaseStage::MonitorSpawnIntent, false, {}, true,
          false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = root();
        // A row that is not cleared leaves its lease behind, which would stand in the way of the
        // next one.
        fs::remove(r / kLeaseFileName);
        auto lease = valid_lease(r, c.stage);
        // Our own pid is alive, so only the differing start identity can tell that the recorded
        // writer is gone.
        if (c.gone_by_reuse)
            lease.desktop_start_identity = "linux:1:" + std::string(64, '0');
        else
            lease.desktop_pid = dead_pid();
        // Joining paths keeps the "." as it is, so the lease spells the same report differently
        // from the plain root and must still be cleared.
        if (c.dotted)
            lease.report_path = r / "." / lease.report_path.parent_path().filename() / "result.json";
        // Removes what an earlier row may have left in the folder, so the bundle holds just the
        // files this row names.
        fs::remove_all(lease.report_path.parent_path());
        if (c.bundle_folder)
            fs::create_directory(lease.report_path.parent_path());
        for (auto const* name : c.bundle_files)
            write_text(lease.report_path.parent_path() / name, "");
        ASSERT_TRUE(record_lease(r, lease).has_value());
        auto admission = acquire_native_mutation_admission();
        if (c.cleared) {
            EXPECT_TRUE(admission.has_value()) << admission.error();
            EXPECT_FALSE(fs::exists(r / kLeaseFileName));
        } else {
            // The writer is gone but the stage is past the early ones, so settling gives Undecided
            // and the lease file must survive.
            EXPECT_EQ(failure_of(admission), kUncertain);
            EXPECT_TRUE(fs::exists(r / kLeaseFileName));
        }
    }
}

TEST_F(AdmissionTest, DetachedRemovalWithMetadataDecidesByItsReport)
{
    auto r = root();
    auto lease = valid_lease(r, MutationLeaseStage::MonitorSpawned);
    // With a dead writer at this stage, settling would end in the uncertain sentence;
    // kRemovalStillRunning below can therefore only come from the metadata branch and its report.
    lease.desktop_pid = dead_pid();
    ASSERT_TRUE(record_lease(r, lease).has_value());
    fs::create_directory(lease.report_path.parent_path());
    write_text(lease.report_path.parent_path() / "metadata.json", "{}");
    EXPECT_EQ(failure_of(acquire_native_mutation_admission()), kRemovalStillRunning);
    ScopedRemovalServices services(RemovalServices {
        .controlled_uninstall_report = nullptr,
        .uninstall_report = [&](fs::path const& report) -> std::expected<common::Json, std::string> {
            EXPECT_EQ(report, lease.report_path);
            // An unlocked report alone is not enough: the look under the shared lock refuses any
            // lease still on disk, so the callback removes it.
            EXPECT_TRUE(release_active_mutation_lease(r, lease).has_value());
            return common::Json { { "mutation_admission_locked", false } };
        },
    });
    EXPECT_TRUE(acquire_native_mutation_admission().has_value());
}

TEST_F(AdmissionTest, LeaseWrittenWhileWaitingForTheSharedLockIsSeen)
{
    auto r = root();
    auto lease = valid_lease(r, MutationLeaseStage::MonitorSpawned);
    lease.desktop_pid = dead_pid();
    // Plays the removal that holds the exclusive lock while it records its lease.
    auto lock = try_acquire_update_lock(r);
    ASSERT_TRUE(lock.has_value());
    auto admission = std::async(std::launch::async, [] { return acquire_native_mutation_admission(); });
    // Still waiting after 200 ms means the call got past its first look, which found no lease, and
    // is held up at the shared lock.
    EXPECT_EQ(admission.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_TRUE(write_new_binding(r / kLeaseFileName, lease).has_value());
    // Keep the bundle so the lease is not taken for a stale one afterwards.
    fs::create_directory(lease.report_path.parent_path());
    // Assigning an error destroys the lock held in the expected, which frees the file and lets the
    // waiting thread go on.
    lock = std::unexpected(std::string());
    ASSERT_EQ(admission.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Had the first look met this lease, a dead writer at this stage with an empty folder would
    // give the uncertain sentence. This one proves that the second look found it.
    EXPECT_EQ(failure_of(admission.get()), kRemovalStillRunning);
}

TEST_F(AdmissionTest, MissingAccountHomeGivesTheHomeFolderSentence)
{
    // A relative account home is not accepted, so the call fails while resolving the root, before
    // it opens any lock file.
    quillmere::testing::ScopedEnv relative("QUILLMERE_TEST_ACCOUNT_HOME", "relative/home");
    EXPECT_EQ(failure_of(acquire_native_mutation_admission()), uninstall_protocol::kNoHomeError);
}

TEST_F(AdmissionTest, BindingFromMetadataMatchesTheLeaseOfThatRemoval)
{
    auto r = root();
    // A stage later than the one the rebuilt binding gets, so that matching and equality give
    // different answers below.
    auto lease = valid_lease(r, MutationLeaseStage::IdentityPublished);
    DetachedUninstallMetadata metadata {
        .generation = lease.generation,
        .owner_token = lease.owner_token,
        .mode = lease.mode,
        .plan_digest = lease.plan_digest,
        .created_at_unix_ms = lease.created_at_unix_ms,
        .desktop_process = { .pid = lease.desktop_pid, .start_identity = lease.desktop_start_identity },
    };
    auto rebuilt = mutation_lease_binding_from_metadata(lease.report_path, metadata);
    EXPECT_EQ(rebuilt.stage, MutationLeaseStage::LeaseAcquired);
    EXPECT_TRUE(mutation_lease_binding_matches(rebuilt, lease));
    EXPECT_NE(rebuilt, lease);
    // One differing digest is enough to break the match, so metadata of another plan cannot claim
    // this lease.
    metadata.plan_digest = std::string(64, 'b');
    EXPECT_FALSE(mutation_lease_binding_matches(mutation_lease_binding_from_metadata(lease.report_path, metadata), lease));
}

}
}
