/*
 * Runs the exclusion guard against real files in temporary fence folders, checking generation
 * counting, recovery from damaged slots, refusals and the precedence of the shared fence. Tests
 * build a Fences, shape its folders or files by hand, then try to acquire and check either the
 * guard or the error kind. Where the stored counter matters, slots() reads the file back, so the
 * disk is compared with the returned generation. A guard holds the exclusion for as long as it
 * lives, so the scopes in these tests are part of what they check.
 */
#include "provision/exclusion_guard.h"
#include "provision/provision_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// Fence folders of the test's own: the shared one may be absent, the
// account one is a sticky world-writable folder like the system's.
struct Fences {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    quillmere::testing::TempHome home;
    // Only a path. The constructor does not create this folder, so a plain Fences has no shared
    // fence and acquire() falls to the account one.
    fs::path shared = home.path() / "shared";
    fs::path account = home.path() / "sticky";
    std::uint32_t uid = ::geteuid();
    std::uint32_t gid = ::getegid();
    LockLayout layout;
    Fences()
    {
        // The mode is set by a separate chmod because the umask would trim the one given at
        // creation.
        fs::create_directories(account);
        ::chmod(account.c_str(), 01777);
        layout.shared = { "s", shared, std::to_string(uid) + ".generation.fence", "root_parent_user_leaf",
                          "exclusive_durable_generation_fence", "install_uninstall_exclusion" };
        layout.account = { "a", account, "quillmere-install-uninstall." + std::to_string(uid) + ".generation.fence",
                           "root_sticky_parent_user_leaf", "exclusive_durable_generation_fence",
                           "install_uninstall_user_exclusion" };
    }
    fs::path account_file() const { return account / layout.account.leaf; }
    auto acquire() { return acquire_install_uninstall_exclusion_in(layout, uid, gid, false); }
};

// A file under 48 bytes gives two empty optionals, the same result as a full file with two
// undecodable slots.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> slots(fs::path const& file)
{
    auto bytes = read_bytes(file);
    if (bytes.size() < 48)
        return {};
    return { decode_fence_slot(std::string_view(bytes).substr(0, 24)), decode_fence_slot(std::string_view(bytes).substr(24, 24)) };
}

TEST(ExclusionGuard, FirstAcquisitionCreatesThePrivateFenceAndGenerationsAdvance)
{
    Fences f;
    {
        auto guard = f.acquire();
        ASSERT_TRUE(guard) << guard.error().message;
        EXPECT_EQ(guard->generation(), 1u);
        EXPECT_TRUE(guard->created_leaf());
        struct stat info {};
        ASSERT_EQ(::stat(f.account_file().c_str(), &info), 0);
        // The 07777 mask keeps the setuid, setgid and sticky bits in the comparison, so exactly
        // 0600 is required.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 48);
        EXPECT_EQ(slots(f.account_file()), std::make_pair(std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(1)));

        // The first guard is still alive here, so even the same process is refused.
        auto second = f.acquire();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, InstallLockKind::Active);
        EXPECT_THAT(second.error().message, ::testing::StartsWith("install/uninstall mutation is already active: "));
    }
    // The inner scope has released the lock. The counter goes on from the stored 1 to 2, and both
    // slots are rewritten.
    auto again = f.acquire();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->generation(), 2u);
    EXPECT_EQ(slots(f.account_file()), std::make_pair(std::optional<std::uint64_t>(2), std::optional<std::uint64_t>(2)));
}

TEST(ExclusionGuard, RecoversFromOneBadSlotAndRefusesCorruptFiles)
{
    struct Case {
        std::string bytes;
        std::optional<std::uint64_t> generation; // nullopt: Corrupt
    };
    // In order: one good slot beside garbage continues from it (7 gives 8); of two good slots the
    // higher wins (5 and 9 give 10); a 10-byte file and a full file without a good slot are
    // Corrupt; a lone 24-byte slot still counts (3 gives 4).
    Case cases[] = {
        { encode_fence_slot(7) + std::string(24, 'g'), 8 },
        { encode_fence_slot(5) + encode_fence_slot(9), 10 },
        { std::string(10, 'x'), std::nullopt },
        { std::string(48, 'x'), std::nullopt },
        { encode_fence_slot(3), 4 },
    };
    for (auto const& c : cases) {
        Fences f;
        write_bytes(f.account_file(), c.bytes);
        ::chmod(f.account_file().c_str(), 0600);
        auto guard = f.acquire();
        if (c.generation) {
            ASSERT_TRUE(guard) << guard.error().message;
            EXPECT_EQ(guard->generation(), *c.generation);
            if (c.bytes.size() == 48) {
                EXPECT_EQ(slots(f.account_file()), std::make_pair(c.generation, c.generation));
            }
        } else {
            ASSERT_FALSE(guard);
            EXPECT_EQ(guard.error().kind, InstallLockKind::Corrupt);
            // A refused file must keep its bytes, so a failed acquisition destroys no evidence.
            EXPECT_EQ(read_bytes(f.account_file()), c.bytes);
        }
    }
}

TEST(ExclusionGuard, UntrustedAndTransitionalShapes)
{
    {
        Fences f;
        write_bytes(f.account_file(), "");
        ::chmod(f.account_file().c_str(), 0600);
        // The second name is what gets the file refused; an empty 0600 shared fence is accepted in
        // the handover test below.
        fs::create_hard_link(f.account_file(), f.account / "second-name");
        auto guard = f.acquire();
        ASSERT_FALSE(guard);
        EXPECT_EQ(guard.error().kind, InstallLockKind::Untrusted);
    }
    {
        Fences f;
        fs::create_directories(f.home.path() / "real");
        ::chmod((f.home.path() / "real").c_str(), 01777);
        // The link's target has the same 01777 mode as the folder it replaces, so the symlink
        // itself is the difference under test.
        fs::remove(f.account);
        fs::create_directory_symlink(f.home.path() / "real", f.account);
        auto guard = f.acquire();
        ASSERT_FALSE(guard);
        EXPECT_EQ(guard.error().kind, InstallLockKind::Untrusted);
    }
    {
        Fences f;
        // A shared folder that exists with mode 0700 and no leaf does not count as absent: the
        // result is Transitional, not a fallback to the account fence.
        fs::create_directories(f.shared);
        ::chmod(f.shared.c_str(), 0700);
        auto guard = f.acquire();
        ASSERT_FALSE(guard);
        EXPECT_EQ(guard.error().kind, InstallLockKind::Transitional);
    }
    {
        Fences f;
        auto outcome = acquire_install_uninstall_exclusion_with_parent(f.account, "a/b", f.uid, f.gid, { 0, 0, 01777, false, true });
        ASSERT_TRUE(std::holds_alternative<InstallLockError>(outcome));
        EXPECT_EQ(std::get<InstallLockError>(outcome).message,
                  "install/uninstall exclusion leaf is not a single path component");
    }
}

TEST(ExclusionGuard, AnInstallerHandingOverASharedFenceWins)
{
    Fences f;
    fs::create_directories(f.shared);
    ::chmod(f.shared.c_str(), 0755);
    write_bytes(f.shared / f.layout.shared.leaf, "");
    ::chmod((f.shared / f.layout.shared.leaf).c_str(), 0600);
    auto guard = f.acquire();
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_EQ(guard->path(), f.shared / f.layout.shared.leaf);
    // The account fence must not even be created when the shared one is used.
    EXPECT_FALSE(fs::exists(f.account_file()));

    // Holding the account fence while a shared one is handed over refuses.
    Fences g;
    auto account = acquire_install_uninstall_exclusion_with_parent(g.account, g.layout.account.leaf, g.uid, g.gid,
                                                                   { 0, 0, 01777, false, true });
    ASSERT_TRUE(std::holds_alternative<InstallUninstallExclusionGuard>(account));
    // The guard inside `account` is still alive. The first check covers the query succeeding, the
    // second its answer.
    auto held = account_lock_is_held(g.layout, g.uid);
    ASSERT_TRUE(held);
    EXPECT_TRUE(*held);
}

}
}
