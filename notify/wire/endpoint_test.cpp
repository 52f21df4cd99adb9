// Where the local sockets lie and the guard over their folders, on scratch
// folders of a temporary home.

#include "notify/wire/endpoint.h"

#include "common/testing/temp_home.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::notify {
namespace {

namespace fs = std::filesystem;

// A root whose notification endpoint is exactly `length` bytes long.
fs::path root_of_endpoint_length(fs::path const& base, std::size_t length)
{
    // Counts everything but the filler; the 1 is the slash in front of it. With a base of 20 bytes
    // this is 20 + 9 + 24 + 1 = 54, so a length of 103 takes 49 letters. The length must not be
    // below this sum, or the subtraction wraps.
    auto fixed = (base / "runtime" / kNotificationSocket).native().size() + 1;
    return base / std::string(length - fixed, 'r');
}

// The mode is set after bind because the mode a new socket file gets depends on the umask. Closing
// the descriptor leaves the file in place, which is what validate_socket looks at.
void bind_socket(fs::path const& path, mode_t mode)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

std::string error_of(std::expected<void, std::string> const& result) { return result ? "" : result.error(); }

class EndpointTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    // Initialized from `home`, so it has to be declared after it.
    fs::path root = home.path() / "root";
    void SetUp() override { fs::create_directories(root); }
};

TEST_F(EndpointTest, PathsMoveToTmpPast103Bytes)
{
    auto at_limit = root_of_endpoint_length(home.path(), 103);
    EXPECT_EQ(notification_endpoint(at_limit), at_limit / "runtime" / "native-notification.sock");
    EXPECT_EQ(notification_endpoint(at_limit).native().size(), 103u);

    auto over = root_of_endpoint_length(home.path(), 104);
    auto folder = "/tmp/quillmere-n-" + std::to_string(::geteuid());
    auto hash = common::sha256_hex(over.native());
    EXPECT_EQ(notification_endpoint(over), fs::path(folder) / ("n-" + hash + ".sock"));
    EXPECT_EQ(confirmation_endpoint(over), fs::path(folder) / ("c-" + hash + ".sock"));
    // Another long root shares the per-user folder and differs in the hash alone.
    auto other = root_of_endpoint_length(home.path(), 105);
    EXPECT_EQ(notification_endpoint(other).parent_path(), notification_endpoint(over).parent_path());
    EXPECT_NE(notification_endpoint(other), notification_endpoint(over));
    EXPECT_EQ(notification_endpoint(over), notification_endpoint(over));
    // 17 bytes of "/tmp/quillmere-n-", up to 10 digits of user id, a slash, 2 for the kind letter
    // and dash, 64 hex digits and 5 of ".sock" make 99, so the moved form fits the limit for every
    // 32-bit user id.
    EXPECT_LE(notification_endpoint(over).native().size(), 99u);
    EXPECT_EQ(confirmation_endpoint(root).parent_path(), notification_endpoint(root).parent_path());
}

TEST_F(EndpointTest, TheGuardCreatesAPrivateFolderAndValidatesTheSocket)
{
    auto path = confirmation_endpoint(root);
    EXPECT_FALSE(NativeEndpointGuard::open(root, path, false)) << "no folder, no create";
    auto guard = NativeEndpointGuard::open(root, path, true);
    ASSERT_TRUE(guard) << guard.error();
    struct stat info {};
    ASSERT_EQ(::lstat((root / "runtime").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(NativeEndpointGuard::open(root, path, true)) << "an existing 0700 folder is reused";

    // No file exists yet: a failed lstat gives the same text as a wrong mode or type.
    EXPECT_EQ(error_of(guard->validate_socket()), "native endpoint is not an owned private socket");
    bind_socket(path, 0600);
    EXPECT_TRUE(guard->validate_socket());
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(error_of(guard->validate_socket()), "native endpoint is not an owned private socket");
    fs::remove(path);
    // A plain file with the right owner and mode, so the file type is the one check left to refuse
    // it.
    std::ofstream(path.string()) << "plain";
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(error_of(guard->validate_socket()), "native endpoint is not an owned private socket");
}

TEST_F(EndpointTest, FoldersThatAreNotPrivateAndOwnedAreRefused)
{
    auto path = notification_endpoint(root);
    struct Case {
        char const* why;
        std::function<void(fs::path const&)> arrange;
        fs::path root;
        std::string error;
    };
    auto link_root = home.path() / "linked";
    fs::create_directory_symlink(root, link_root);
    // The expected texts differ by where the check falls. A bad root is refused by
    // EndpointDirectory::open before it is opened, while a bad runtime folder is opened first and
    // then fails revalidate, which answers "changed".
    std::vector<Case> const cases = {
        { "runtime 0750", [](fs::path const& r) { fs::create_directory(r / "runtime"); ::chmod((r / "runtime").c_str(), 0750); },
          root, "native endpoint directory changed" },
        { "runtime of another user",
          [](fs::path const& r) {
              fs::create_directory(r / "runtime");
              ::chmod((r / "runtime").c_str(), 0700);
              // Giving a folder to another user takes root's rights on Linux, so this case and the
              // last one need such a run.
              ASSERT_EQ(::chown((r / "runtime").c_str(), 4242, 4242), 0);
          },
          root, "native endpoint directory changed" },
        { "root a symbolic link", [](fs::path const&) {}, link_root,
          "native endpoint directory is not owned and private" },
        { "root of another user", [](fs::path const& r) { ASSERT_EQ(::chown(r.c_str(), 4242, 4242), 0); }, root,
          "native endpoint directory is not owned and private" },
    };
    for (auto const& c : cases) {
        // Each case starts from a fresh root, or the owner or mode set by the one before would
        // decide the result. The link made above names the path, so it leads to the new folder
        // too.
        fs::remove_all(root);
        fs::create_directories(root);
        c.arrange(root);
        auto guard = NativeEndpointGuard::open(c.root, notification_endpoint(c.root), true);
        ASSERT_FALSE(guard) << c.why;
        EXPECT_EQ(guard.error(), c.error) << c.why;
    }
    // runtime replaced by a link: the no-follow directory open fails with
    // the system's error.
    fs::remove_all(root);
    fs::create_directories(root / "elsewhere");
    // mkdirat reports that the name exists, which the guard accepts, so the refusal comes from
    // openat.
    fs::create_directory_symlink(root / "elsewhere", root / "runtime");
    auto linked = NativeEndpointGuard::open(root, path, true);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), std::string("native endpoint directory: ") + std::strerror(ENOTDIR));
}

TEST_F(EndpointTest, AnotherRootsSocketPathIsRefusedBeforeAnyFolderIsTouched)
{
    auto other = home.path() / "other";
    auto guard = NativeEndpointGuard::open(root, confirmation_endpoint(other), true);
    ASSERT_FALSE(guard);
    // The paths are compared first, so even with create set neither root gains a folder.
    EXPECT_EQ(guard.error(), "native endpoint does not match its root");
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(root / "runtime"));
}

TEST_F(EndpointTest, AGuardSeesItsFolderReplaced)
{
    auto path = confirmation_endpoint(root);
    auto guard = NativeEndpointGuard::open(root, path, true);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_TRUE(guard->revalidate());
    // The guard's descriptor follows the renamed folder. The replacement has the same owner and
    // mode, so device and inode are what give it away.
    fs::rename(root / "runtime", root / "moved");
    fs::create_directory(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    EXPECT_EQ(error_of(guard->revalidate()), "native endpoint directory changed");
}

TEST_F(EndpointTest, ATmpEndpointIsGuardedInItsOwnPrivateFolder)
{
    auto long_root = root_of_endpoint_length(home.path(), 140);
    // The hash needs no folder, but the guard still opens the root itself, so it has to exist.
    fs::create_directories(long_root);
    auto path = confirmation_endpoint(long_root);
    auto guard = NativeEndpointGuard::open(long_root, path, true);
    ASSERT_TRUE(guard) << guard.error();
    struct stat info {};
    ASSERT_EQ(::lstat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    bind_socket(path, 0600);
    EXPECT_TRUE(guard->validate_socket());
    // This socket lies in the per-user folder under /tmp and not below the test's root, so it is
    // removed by hand.
    fs::remove(path);
}

}
}
