#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::gateway {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::failure_of;
using testing::record_lease;
using testing::valid_lease;
using testing::write_text;

std::string const kUncertainAdmission = mutation_admission_uncertain();

mode_t mode_of(fs::path const& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class LeaseTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    fs::path root_path = home.path() / ".quillmere-desktop-runtime";
    fs::path root() { return canonical_mutation_runtime_root().value(); }
};

TEST_F(LeaseTest, TheUncertainSentenceIsTheOneOwnerText)
{
    EXPECT_EQ(kUncertainAdmission.size(), 127u);
}

TEST_F(LeaseTest, MissingRuntimeRootIsCreatedPrivateAndAccepted)
{
    ASSERT_FALSE(fs::exists(root_path));
    auto root = canonical_mutation_runtime_root();
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(*root, fs::canonical(root_path));
    EXPECT_EQ(mode_of(root_path), 0700u);
}

TEST_F(LeaseTest, RuntimeRootThatIsNotPrivateIsRefusedAndNotRepaired)
{
    struct Case {
        char const* name;
        std::function<void()> prepare;
    };
    fs::path target = home.path() / "elsewhere";
    Case cases[] = {
        { "mode 0755", [&] { fs::create_directory(root_path); ::chmod(root_path.c_str(), 0755); } },
        { "mode 0710", [&] { fs::create_directory(root_path); ::chmod(root_path.c_str(), 0710); } },
        { "link to a private folder",
          [&] {
              fs::create_directory(target);
              ::chmod(target.c_str(), 0700);
              fs::create_directory_symlink(target, root_path);
          } },
        { "a plain file", [&] { write_text(root_path, "x"); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_path);
        fs::remove_all(target);
        c.prepare();
        auto before = mode_of(root_path);
        auto root = canonical_mutation_runtime_root();
        ASSERT_FALSE(root.has_value());
        EXPECT_EQ(root.error(), kUncertainAdmission);
        EXPECT_EQ(mode_of(root_path), before);
        auto admission = acquire_native_mutation_admission();
        ASSERT_FALSE(admission.has_value());
        EXPECT_EQ(admission.error(), kUncertainAdmission);
    }
}

TEST_F(LeaseTest, LockFileIsCreatedOnceWithItsMarkerAndLaterOpenedWhateverItHolds)
{
    auto r = root();
    auto first = open_update_lock_file(r);
    ASSERT_TRUE(first.has_value());
    auto lock_path = r / kUpdateLockFileName;
    EXPECT_EQ(read_text(lock_path), "mutation-lease-update-lock-v1");
    EXPECT_EQ(mode_of(lock_path), 0600u);
    write_text(lock_path, "something else");
    ::chmod(lock_path.c_str(), 0600);
    auto second = open_update_lock_file(r);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->identity, first->identity);
}

TEST_F(LeaseTest, LockFileThatIsNotPrivateFailsEveryOperation)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> spoil;
    };
    Case cases[] = {
        { "second hard link", [](fs::path const& p) { fs::create_hard_link(p, p.parent_path() / "extra-link"); } },
        { "mode 0640", [](fs::path const& p) { ::chmod(p.c_str(), 0640); } },
        { "symbolic link",
          [](fs::path const& p) {
              auto real = p.parent_path() / "real-lock";
              fs::rename(p, real);
              fs::create_symlink(real, p);
          } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_path);
        auto r = root();
        ASSERT_TRUE(open_update_lock_file(r).has_value());
        c.spoil(r / kUpdateLockFileName);
        EXPECT_EQ(failure_of(acquire_update_lock(r)), kUncertainAdmission);
        EXPECT_EQ(failure_of(open_update_lock_file(r)), kUncertainAdmission);
        EXPECT_EQ(failure_of(acquire_native_mutation_admission()), kUncertainAdmission);
    }
}

TEST_F(LeaseTest, WrittenLeaseIsCompactJsonInDeclaredOrderAndReadsBack)
{
    auto r = root();
    auto lease = valid_lease(r);
    lease.desktop_start_identity = "linux:42:abc";
    lease.desktop_pid = 4242;
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto text = read_text(r / kLeaseFileName);
    EXPECT_EQ(text,
              "{\"schema\":1,\"generation\":\"0123456789abcdef0123456789abcdef\",\"owner_token\":"
              "\"fedcba9876543210fedcba9876543210\",\"operation\":\"desktop_uninstall\",\"mode\":\"remove\","
              "\"plan_digest\":\""
                  + std::string(64, 'a') + "\",\"report_path\":\"" + lease.report_path.string()
                  + "\",\"created_at_unix_ms\":1700000000000,\"desktop_pid\":4242,\"desktop_start_identity\":"
                    "\"linux:42:abc\",\"executor_kind\":\"detached_erase\",\"stage\":\"lease_acquired\"}");
    EXPECT_EQ(mode_of(r / kLeaseFileName), 0600u);
    auto inspected = inspect_active_mutation_lease(r);
    ASSERT_TRUE(inspected.has_value());
    ASSERT_TRUE(inspected->has_value());
    EXPECT_EQ(**inspected, lease);
    // Only the lock file and the lease: the staging file is gone.
    int entries = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(r))
        ++entries;
    EXPECT_EQ(entries, 2);
}

TEST_F(LeaseTest, NewLeaseNeverReplacesOneAlreadyThereAndLeavesNoStagingFile)
{
    auto r = root();
    auto lease = valid_lease(r);
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto before = read_text(r / kLeaseFileName);
    auto other = lease;
    other.owner_token = std::string(32, 'b');
    EXPECT_EQ(failure_of(record_lease(r, other)), kUncertainAdmission);
    EXPECT_EQ(read_text(r / kLeaseFileName), before);
    for (auto const& entry : fs::directory_iterator(r))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".new")) << entry.path();
}

TEST_F(LeaseTest, AWriteCutShortLeavesNoLeaseBehind)
{
    // What a crash in the middle of recording a lease leaves: a partial
    // staging file, never a partial lease, so device changes go on.
    auto r = root();
    auto partial = lease_to_json_text(valid_lease(r)).value().substr(0, 40);
    auto staging = r / ".active-mutation-lease.json.0011223344556677.new";
    write_text(staging, partial);
    ::chmod(staging.c_str(), 0600);
    EXPECT_FALSE(inspect_active_mutation_lease(r).value().has_value());
    EXPECT_TRUE(acquire_native_mutation_admission().has_value());
}

TEST_F(LeaseTest, LeaseReaderAcceptsOnlyTheRecordForm)
{
    auto r = root();
    auto lease = valid_lease(r);
    auto good = lease_to_json_text(lease).value();
    auto upper = lease;
    upper.generation = "0123456789ABCDEF0123456789ABCDEF";
    upper.report_path = r / ("quillmere-desktop-removal-" + upper.generation) / "result.json";
    auto other_root = lease;
    other_root.report_path = fs::path("/tmp/other-root") / ("quillmere-desktop-removal-" + lease.generation)
        / "result.json";
    // Path equality, not text equality: an inner "." names the same report,
    // a ".." is a component of its own.
    auto dotted = lease;
    dotted.report_path = r / "." / ("quillmere-desktop-removal-" + lease.generation) / "result.json";
    auto climbing = lease;
    climbing.report_path = r / "x" / ".." / ("quillmere-desktop-removal-" + lease.generation) / "result.json";
    auto replace = [&](std::string text, std::string const& from, std::string const& to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        char const* name;
        std::string text;
        bool accepted;
    };
    Case cases[] = {
        { "the record", good, true },
        { "followed by a newline", good + "\n", true },
        { "upper-case generation with its own folder", lease_to_json_text(upper).value(), true },
        { "followed by a second value", good + "{}", false },
        { "a thirteenth key", replace(good, "{\"schema\"", "{\"extra\":1,\"schema\""), false },
        { "a key given twice", replace(good, "{\"schema\":1", "{\"schema\":1,\"schema\":1"), false },
        { "a missing key", replace(good, ",\"stage\":\"lease_acquired\"", ""), false },
        { "schema 2", replace(good, "\"schema\":1", "\"schema\":2"), false },
        { "schema out of range", replace(good, "\"schema\":1", "\"schema\":256"), false },
        { "pid as text", replace(good, "\"desktop_pid\":", "\"desktop_pid\":\"1\",\"x\":"), false },
        { "negative time", replace(good, "1700000000000", "-1"), false },
        { "mode Remove", replace(good, "\"mode\":\"remove\"", "\"mode\":\"Remove\""), false },
        { "unknown stage", replace(good, "lease_acquired", "lease_taken"), false },
        { "report path of another root", lease_to_json_text(other_root).value(), false },
        { "report path with an inner dot", lease_to_json_text(dotted).value(), true },
        { "report path climbing out and back", lease_to_json_text(climbing).value(), false },
        { "an array", "[1]", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(r / kLeaseFileName);
        write_text(r / kLeaseFileName, c.text);
        ::chmod((r / kLeaseFileName).c_str(), 0600);
        auto read = inspect_active_mutation_lease(r);
        if (c.accepted) {
            ASSERT_TRUE(read.has_value());
            EXPECT_TRUE(read->has_value());
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), kUncertainAdmission);
        }
    }
}

TEST_F(LeaseTest, RecordValidationChecksEveryField)
{
    auto r = root();
    struct Case {
        char const* name;
        std::function<void(MutationLeaseBinding&)> spoil;
    };
    Case cases[] = {
        { "short generation", [](auto& b) { b.generation.pop_back(); } },
        { "non-hex owner token", [](auto& b) { b.owner_token[0] = 'g'; } },
        { "other operation", [](auto& b) { b.operation = "desktop_install"; } },
        { "mode erase is fine but ERASE is not", [](auto& b) { b.mode = "ERASE"; } },
        { "short plan digest", [](auto& b) { b.plan_digest.resize(63); } },
        { "report not result.json", [](auto& b) { b.report_path = b.report_path.parent_path() / "report.json"; } },
        { "created at 0", [](auto& b) { b.created_at_unix_ms = 0; } },
        { "pid 0", [](auto& b) { b.desktop_pid = 0; } },
        { "blank start identity", [](auto& b) { b.desktop_start_identity = "  \t"; } },
    };
    auto good = valid_lease(r);
    EXPECT_TRUE(validate_binding_for_root(r, good).has_value());
    auto erase = good;
    erase.mode = "erase";
    EXPECT_TRUE(validate_binding_for_root(r, erase).has_value());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = good;
        c.spoil(bad);
        EXPECT_EQ(failure_of(validate_binding_for_root(r, bad)), kUncertainAdmission);
    }
}

TEST_F(LeaseTest, InspectAnswersNoLeaseOrRefusesALink)
{
    auto r = root();
    auto none = inspect_active_mutation_lease(r);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto real = r / "real-lease.json";
    write_text(real, lease_to_json_text(valid_lease(r)).value());
    ::chmod(real.c_str(), 0600);
    fs::create_symlink(real, r / kLeaseFileName);
    EXPECT_EQ(failure_of(inspect_active_mutation_lease(r)), kUncertainAdmission);
}

TEST_F(LeaseTest, AdvanceMovesOnlyTheStageAndOnlyOnce)
{
    auto r = root();
    auto lease = valid_lease(r, MutationLeaseStage::IdentityPublished);
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto expected = lease;
    expected.stage = MutationLeaseStage::MonitorSpawned; // differs only in stage: still this removal
    auto advanced = advance_active_mutation_lease(r, expected);
    ASSERT_TRUE(advanced.has_value()) << advanced.error();
    auto want = lease;
    want.stage = MutationLeaseStage::CancelRequested;
    EXPECT_EQ(*advanced, want);
    EXPECT_EQ(inspect_active_mutation_lease(r).value().value(), want);
    EXPECT_EQ(failure_of(advance_active_mutation_lease(r, lease)), kUncertainAdmission);
}

TEST_F(LeaseTest, AdvanceAndReleaseRefuseAnotherRemoval)
{
    auto r = root();
    auto lease = valid_lease(r);
    ASSERT_TRUE(record_lease(r, lease).has_value());
    auto other = lease;
    other.desktop_pid += 1;
    EXPECT_EQ(failure_of(advance_active_mutation_lease(r, other)), kUncertainAdmission);
    EXPECT_EQ(failure_of(release_active_mutation_lease(r, other)), kUncertainAdmission);
    EXPECT_EQ(inspect_active_mutation_lease(r).value().value(), lease);
    // The report path is compared as a path: an inner "." names the same removal.
    auto dotted = lease;
    dotted.report_path = r / "." / lease.report_path.lexically_relative(r);
    EXPECT_TRUE(mutation_lease_binding_matches(lease, dotted));
    EXPECT_TRUE(release_active_mutation_lease(r, dotted).has_value());
    EXPECT_FALSE(fs::exists(r / kLeaseFileName));
    // A second reader releasing the same lease finds it gone: released.
    EXPECT_TRUE(release_active_mutation_lease(r, lease).has_value());
}

TEST_F(LeaseTest, AdmissionHeldMakesLeaseWriteRefuseAtOnceAndReleaseWait)
{
    auto r = root();
    auto lease = valid_lease(r);
    {
        auto admission = acquire_native_mutation_admission();
        ASSERT_TRUE(admission.has_value()) << admission.error();
        // Another device change holds the lock: the lease is refused at once
        // with the words that say so.
        EXPECT_EQ(failure_of(record_lease(r, lease)), kUpdateLockBusy);
    }
    ASSERT_TRUE(record_lease(r, lease).has_value());
    // With a lease present, take the shared lock on our own descriptor (as an
    // admission would have before the lease appeared) and show that the
    // release waits for it.
    auto shared = open_update_lock_file(r).value();
    ASSERT_EQ(::flock(shared.fd.get(), LOCK_SH), 0);
    auto release = std::async(std::launch::async, [&] { return release_active_mutation_lease(r, lease); });
    EXPECT_EQ(release.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ::flock(shared.fd.get(), LOCK_UN);
    ASSERT_EQ(release.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(release.get().has_value());
}

}
}
