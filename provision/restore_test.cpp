/*
 * Runs the restore sequence against an account laid out under a temporary home and checks both the
 * reported outcome and what is left on disk. Restorable builds the one state in which a restore
 * goes through, and the tests then change a single condition to see it refused. Most cases go
 * through restore_managed_runtime, with its checks and locks; the last test calls the copying step
 * directly. Locks, fences and the removal flag outlive a single call, so tests that take them also
 * let them go.
 */
#include "provision/provision_fixture.h"
#include "provision/provision_pass.h"
#include "provision/restore.h"
#include "provision/exclusion_guard.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using Kind = RuntimeRestoreOutcome::Kind;
using testing::read_bytes;

// An account set up by the application whose managed daemon was deleted:
// links in place, the orvik root present, no removal traces.
struct Restorable {
    testing::ProvisionHome h;
    fs::path sticky = h.home.path() / "sticky";
    RestoreSetup setup;
    // Leaves the managed file itself absent, so both links dangle. That is the state a deleted
    // daemon leaves behind, and create_symlink does not need its target to exist.
    Restorable()
    {
        testing::make_standin_variant(h.bundled, "1.4.0", "3f2a9c1");
        fs::create_directories(h.bin);
        fs::create_symlink(h.managed, h.bin / "qm");
        fs::create_symlink(h.managed, h.bin / "quillmere");
        // The mode is set by a separate chmod because the umask would strip bits from a folder
        // made with create_directories.
        fs::create_directories(sticky);
        ::chmod(sticky.c_str(), 01777);
        LockLayout fences;
        auto uid = std::to_string(::geteuid());
        // The shared fence names a folder that is not created here, while the account fence lies
        // in the sticky folder. Both paths stay under the temporary home, so a real installer on
        // the machine cannot affect the result.
        fences.shared = { "s", h.home.path() / "no-shared", uid + ".generation.fence", "", "exclusive_durable_generation_fence", "" };
        fences.account = { "a", sticky, "fence." + uid, "", "exclusive_durable_generation_fence", "" };
        setup = { h.managed, h.bundled, fences };
    }
};

TEST(Restore, PutsADeletedManagedCopyBackByteIdentical)
{
    Restorable r;
    auto outcome = restore_managed_runtime(r.setup);
    ASSERT_EQ(outcome.kind, Kind::Restored) << outcome.text;
    EXPECT_EQ(read_bytes(r.h.managed), read_bytes(r.h.bundled));
    // A finished restore must leave no half-way file beside the links.
    for (auto const& entry : fs::directory_iterator(r.h.bin)) {
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::HasSubstr("staging")));
    }
    // The second run finds the file put back by the first, so repeating a restore changes nothing.
    EXPECT_EQ(restore_managed_runtime(r.setup).kind, Kind::AlreadyPresent);
}

TEST(Restore, ATemporaryFolderSettingThatNamesNoFolderStopsNothing)
{
    // The temporary folder is only where removal reports would be; a
    // setting that names no folder means there are none.
    Restorable r;
    quillmere::testing::ScopedEnv tmp("TMPDIR", (r.h.home.path() / "no-such-folder").string());
    auto outcome = restore_managed_runtime(r.setup);
    EXPECT_EQ(outcome.kind, Kind::Restored) << outcome.text;
}

TEST(Restore, ReasonsNotToRestore)
{
    // An empty code means that only the Declined kind is checked, not the text.
    struct Case {
        char const* name;
        std::function<void(Restorable&)> prepare;
        std::string code;
    };
    Case cases[] = {
        { "removal bundle", [](Restorable&) {
              // ASSERT_TRUE inside the lambda returns from the lambda alone; the expectations in
              // the loop still run for that case.
              auto root = gateway::canonical_mutation_runtime_root();
              ASSERT_TRUE(root);
              fs::create_directories(*root / "quillmere-desktop-removal-0123");
          }, "removal_report" },
        { "links gone", [](Restorable& r) {
              fs::remove(r.h.bin / "qm");
              fs::remove(r.h.bin / "quillmere");
          }, "not_set_up_here" },
        { "link elsewhere", [](Restorable& r) {
              // The other link still leads to the managed path, so this shows that one link
              // pointing elsewhere is enough to decline.
              fs::remove(r.h.bin / "qm");
              fs::create_symlink("/usr/bin/true", r.h.bin / "qm");
          }, "not_set_up_here" },
        { "orvik root gone", [](Restorable& r) { fs::remove_all(r.h.home.path() / ".quillmere"); }, "data_folder_gone" },
        { "no bundled copy", [](Restorable& r) { r.setup.bundled.reset(); }, "no_bundled_copy" },
        { "removal held", [](Restorable&) {
              auto root = gateway::canonical_mutation_runtime_root();
              ASSERT_TRUE(root);
              ASSERT_TRUE(gateway::testing::record_lease(*root, gateway::testing::valid_lease(*root)));
          }, "" },
    };
    for (auto& c : cases) {
        // Each case gets its own home, so links or folders removed by one are back for the next.
        Restorable r;
        c.prepare(r);
        auto outcome = restore_managed_runtime(r.setup);
        EXPECT_EQ(outcome.kind, Kind::Declined) << c.name << ": " << outcome.text;
        if (!c.code.empty()) {
            EXPECT_EQ(outcome.text, c.code) << c.name;
        }
        EXPECT_FALSE(fs::exists(r.h.managed)) << c.name;
    }
}

TEST(Restore, WaitsForNoneOfTheLocksItOnlyTries)
{
    Restorable r;
    {
        // The inner scope frees this lock before the next block, so the decline there comes from
        // the fence alone.
        std::lock_guard held(provision_lock());
        auto outcome = restore_managed_runtime(r.setup);
        EXPECT_EQ(outcome.kind, Kind::Declined);
        EXPECT_EQ(outcome.text, "provisioning_running");
    }
    {
        // Uses the same layout as the setup, since a fence taken under other paths would not
        // collide with the restore.
        auto fence = acquire_install_uninstall_exclusion_in(*r.setup.fences, ::geteuid(), ::getegid(), false);
        ASSERT_TRUE(fence) << fence.error().message;
        auto outcome = restore_managed_runtime(r.setup);
        EXPECT_EQ(outcome.text, "installer_active");
    }
    removal_requested_this_run().store(true);
    // EXPECT rather than ASSERT, so a failure still reaches the line that resets the flag; left
    // set, it would make later restores in this process decline.
    EXPECT_EQ(restore_managed_runtime(r.setup).text, "removal_requested");
    removal_requested_this_run().store(false);
}

TEST(Restore, ACopyThatAppearsMeanwhileIsNotOverwritten)
{
    Restorable r;
    testing::write_bytes(r.h.managed, "someone else's");
    EXPECT_EQ(restore_missing_runtime_at(r.h.bundled, r.h.managed).kind, Kind::AlreadyPresent);
    EXPECT_EQ(read_bytes(r.h.managed), "someone else's");
    // A source that does not exist must be reported as Failed, and the prefix pins the failure to
    // the copy step.
    auto failed = restore_missing_runtime_at(r.h.app_dir / "absent", r.h.bin / "other");
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_THAT(failed.text, ::testing::StartsWith("copy "));
}

}
}
