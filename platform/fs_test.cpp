/*
 * Checks the file layer against a real file system, with each test working in its own temporary
 * home. Plain streams and std::filesystem set up and verify state independently of the code under
 * test. Many setup steps call value(), which throws and fails the test if the step did not
 * succeed. Tests for extended attributes and ACLs first try to set one and skip where the file
 * system refuses.
 */
#include "platform/fs.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

using namespace quillmere::platform;
using quillmere::testing::TempHome;
namespace fs = std::filesystem;

namespace {
// The stream is a temporary, so the text is flushed and the file closed by the end of the
// statement. An existing file is overwritten.
void write(fs::path const& path, std::string const& text) { std::ofstream(path) << text; }
// A file that cannot be opened reads as an empty string, so compare with non-empty text to prove
// that it exists.
std::string read(fs::path const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}

TEST(FileSystemLayer, OpeningNeverFollowsAFinalLink)
{
    TempHome home;
    auto dir = open_directory_no_follow(home.path());
    ASSERT_TRUE(dir.has_value());
    write(home.path() / "real", "x");
    fs::create_symlink(home.path() / "real", home.path() / "link");
    // The target is missing on purpose: a create that followed this link would make the file,
    // which the last check would notice.
    fs::create_symlink(home.path() / "missing", home.path() / "dangling");
    fs::create_directory_symlink(home.path(), home.path() / "dirlink");

    struct Case {
        char const* name;
        FsResult<FileDescriptor> result;
        int error; // 0: opened
    };
    // The calls run while this array is being filled, all before the first check. A link opened as
    // a folder gives ENOTDIR rather than ELOOP, because O_DIRECTORY judges the unfollowed link
    // itself. The last two names are turned down with EINVAL before any system call.
    Case cases[] = {
        { "file", open_at_no_follow(dir->get(), "real", false), 0 },
        { "link to a file", open_at_no_follow(dir->get(), "link", false), ELOOP },
        { "link to a file, by full path", open_file_no_follow(home.path() / "link"), ELOOP },
        { "link to a folder", open_directory_no_follow(home.path() / "dirlink"), ENOTDIR },
        { "create over a dangling link", create_new_at(dir->get(), "dangling", 0600), EEXIST },
        { "create over a file", create_new_at(dir->get(), "real", 0600), EEXIST },
        { "a name with a slash", open_at_no_follow(dir->get(), "a/b", false), EINVAL },
        { "dot-dot", open_at_no_follow(dir->get(), "..", false), EINVAL },
    };
    // By reference, since the results own descriptors and cannot be copied.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == 0) {
            EXPECT_TRUE(c.result.has_value());
        } else {
            ASSERT_FALSE(c.result.has_value());
            EXPECT_EQ(c.result.error().code, c.error);
        }
    }
    EXPECT_FALSE(fs::exists(home.path() / "missing")); // the link's target was never created
}

TEST(FileSystemLayer, RenameNeverReplaces)
{
    TempHome home;
    fs::create_directory(home.path() / "other");
    write(home.path() / "a", "a");
    write(home.path() / "b", "b");
    auto dir = open_directory_no_follow(home.path()).value();
    auto other = open_directory_no_follow(home.path() / "other").value();
    auto refused = rename_no_replace(dir.get(), "a", dir.get(), "b");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, EEXIST);
    // The refusal alone is not enough; the target's content must have survived.
    EXPECT_EQ(read(home.path() / "b"), "b");
    // The same call succeeds across two directory handles once the target name is free.
    ASSERT_TRUE(rename_no_replace(dir.get(), "a", other.get(), "a").has_value());
    EXPECT_EQ(read(home.path() / "other" / "a"), "a");
    EXPECT_FALSE(fs::exists(home.path() / "a"));
    EXPECT_TRUE(flush_to_storage(other.get()).has_value());
}

TEST(FileSystemLayer, LocksBelongToTheOpenDescriptor)
{
    TempHome home;
    write(home.path() / "lock", "");
    auto first = FileDescriptor(::open((home.path() / "lock").c_str(), O_RDWR | O_CLOEXEC));
    // Opened a second time rather than duplicated: a duplicate would share the first one's lock,
    // and the attempt below would succeed.
    auto second = FileDescriptor(::open((home.path() / "lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lock_exclusive(first.get()).has_value());
    EXPECT_FALSE(try_lock_exclusive(second.get()).value());
    first.reset(); // closing gives the lock up
    EXPECT_TRUE(try_lock_exclusive(second.get()).value());
}

TEST(FileSystemLayer, ExtendedAttributesListAndRemove)
{
    TempHome home;
    write(home.path() / "f", "x");
    auto fd = FileDescriptor(::open((home.path() / "f").c_str(), O_RDWR | O_CLOEXEC));
    auto set = set_extended_attribute(fd.get(), "user.quillmere.origin", "downloaded");
    // Any other failure falls through to the ASSERT and is reported instead of skipped.
    if (!set && (set.error().code == ENOTSUP || set.error().code == EOPNOTSUPP))
        GTEST_SKIP() << "this file system keeps no user attributes";
    ASSERT_TRUE(set.has_value()) << set.error().text;
    // An empty value still makes an attribute, and the list must show it.
    ASSERT_TRUE(set_extended_attribute(fd.get(), "user.second", "").has_value());
    auto names = list_extended_attributes(fd.get()).value();
    EXPECT_NE(std::find(names.begin(), names.end(), "user.quillmere.origin"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "user.second"), names.end());
    ASSERT_TRUE(remove_extended_attribute(fd.get(), "user.quillmere.origin").has_value());
    names = list_extended_attributes(fd.get()).value();
    EXPECT_EQ(std::find(names.begin(), names.end(), "user.quillmere.origin"), names.end());
    // Removing it again is an error with ENODATA, not a silent success.
    auto missing = remove_extended_attribute(fd.get(), "user.quillmere.origin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENODATA);
}

TEST(FileSystemLayer, ReadsAndWritesWholly)
{
    TempHome home;
    auto dir = open_directory_no_follow(home.path()).value();
    auto fd = create_new_at(dir.get(), "data", 0600).value();
    // Larger than the 65536-byte read buffer: three full reads give 196608 bytes and a fourth the
    // remaining 3392, so the joining of chunks is covered.
    std::string big(200000, 'z');
    ASSERT_TRUE(write_all(fd.get(), big).has_value());
    // Writing left the position at the end, where a read would return nothing.
    ASSERT_TRUE(seek_to(fd.get(), 0).has_value());
    EXPECT_EQ(read_to_end(fd.get(), 0).value(), big);
    ASSERT_TRUE(truncate_to(fd.get(), 10).has_value());
    EXPECT_EQ(status_of(fd.get()).value().st_size, 10);
    EXPECT_FALSE(status_at_path_if_any(home.path() / "none").value().has_value());
    // "data" is a regular file, so looking below it is an error (ENOTDIR), whereas the missing
    // name above is a successful nullopt.
    EXPECT_FALSE(status_at_path_if_any(home.path() / "data" / "below").has_value());
}

namespace {

// A POSIX access ACL in the kernel's attribute form: owner rwx, user 4242
// r-x, group r-x, mask r-x, other r--.
std::string access_acl_value()
{
    std::string value;
    // Lowest byte first, whatever the machine's own order: 4242 is 0x1092 and becomes 92 10 00 00.
    // The mask and the cast keep each step to one byte.
    auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) value += static_cast<char>((v >> (8 * i)) & 0xFF); };
    auto put16 = [&](std::uint16_t v) { value += static_cast<char>(v & 0xFF); value += static_cast<char>(v >> 8); };
    // Each entry takes 2 + 2 + 4 = 8 bytes, so the whole value is 4 + 5 * 8 = 44 bytes long.
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) { put16(tag); put16(perm); put32(id); };
    put32(2);
    // The entries follow the order listed above. Permissions add up read 4, write 2 and execute 1,
    // so 7 is rwx, 5 is r-x and 4 is r--. Entries that name no particular user carry 0xFFFFFFFF as
    // their id.
    entry(0x01, 7, 0xFFFFFFFF);
    entry(0x02, 5, 4242);
    entry(0x04, 5, 0xFFFFFFFF);
    entry(0x10, 5, 0xFFFFFFFF);
    entry(0x20, 4, 0xFFFFFFFF);
    return value;
}

}

TEST(FileSystemLayer, CarriesUserAttributesAndTheAccessAclButNothingElse)
{
    TempHome home;
    auto dir = open_directory_no_follow(home.path()).value();
    auto from = create_new_at(dir.get(), "from", 0644).value();
    auto to = create_new_at(dir.get(), "to", 0600).value();
    auto acl = access_acl_value();
    auto set = set_extended_attribute(from.get(), "system.posix_acl_access", acl);
    if (!set)
        GTEST_SKIP() << "this file system keeps no ACLs: " << set.error().text;
    ASSERT_TRUE(set_extended_attribute(from.get(), "user.colour", "blue"));
    // Remembered rather than asserted, because an ordinary user may not set it; the matching check
    // below runs only if it was stored.
    bool trusted = set_extended_attribute(from.get(), "trusted.secret", "t").has_value(); // needs privilege

    // Setting an access ACL also rewrites the mode bits: owner 7, mask 5 and other 4 turn the
    // target's 0600 into 0754.
    ASSERT_TRUE(copy_user_attributes_and_access_acl(from.get(), to.get()));
    EXPECT_EQ(extended_attribute(to.get(), "user.colour").value(), std::optional<std::string>("blue"));
    EXPECT_EQ(extended_attribute(to.get(), "system.posix_acl_access").value(), std::optional<std::string>(acl));
    if (trusted) {
        EXPECT_EQ(extended_attribute(to.get(), "trusted.secret").value(), std::nullopt);
    }
    // An attribute that is absent is a success holding nullopt; value() would throw on an error.
    EXPECT_EQ(extended_attribute(to.get(), "user.none").value(), std::nullopt);
    EXPECT_EQ(extended_attribute_at_path_no_follow(home.path() / "to", "user.colour").value(),
              std::optional<std::string>("blue"));
}

TEST(FileSystemLayer, StripsAFoldersInheritedAcls)
{
    TempHome home;
    std::filesystem::create_directory(home.path() / "d");
    auto dir = open_directory_no_follow(home.path() / "d").value();
    // Nothing to strip counts as stripped.
    EXPECT_EQ(strip_inherited_acl(dir.get()).value(), true);
    // A default ACL can be set on folders only, which is why this test uses one and not a file.
    if (!set_extended_attribute(dir.get(), "system.posix_acl_default", access_acl_value()))
        GTEST_SKIP() << "this file system keeps no ACLs";
    // Both kinds are set, so that stripping just one of them would fail the checks below.
    ASSERT_TRUE(set_extended_attribute(dir.get(), "system.posix_acl_access", access_acl_value()));
    EXPECT_EQ(strip_inherited_acl(dir.get()).value(), true);
    EXPECT_EQ(extended_attribute(dir.get(), "system.posix_acl_default").value(), std::nullopt);
    EXPECT_EQ(extended_attribute(dir.get(), "system.posix_acl_access").value(), std::nullopt);
}

TEST(FileSystemLayer, TellsAnEmptyFolderAndCopiesAllBytes)
{
    TempHome home;
    auto dir = open_directory_no_follow(home.path()).value();
    ASSERT_TRUE(make_directory_at(dir.get(), "sub", 0700));
    // The second attempt meets the existing folder and must fail.
    EXPECT_FALSE(make_directory_at(dir.get(), "sub", 0700));
    auto sub = open_directory_at_no_follow(dir.get(), "sub").value();
    EXPECT_EQ(directory_is_empty(sub.get()).value(), true);
    auto inner = create_new_at(sub.get(), "f", 0600).value();
    // Asked through the same handle as before; the answer must follow the folder's present content
    // and not an earlier listing position.
    EXPECT_EQ(directory_is_empty(sub.get()).value(), false);
    EXPECT_FALSE(remove_directory_at(dir.get(), "sub"));

    // 3145745 bytes, so the buffered path would need three full 1 MiB rounds and one of 17 bytes.
    std::string bytes(3 * 1024 * 1024 + 17, 'q');
    ASSERT_TRUE(write_all(inner.get(), bytes));
    // The copy starts at the source's current position, which is the end after writing.
    ASSERT_TRUE(seek_to(inner.get(), 0));
    auto copy = create_new_at(dir.get(), "copy", 0600).value();
    ASSERT_TRUE(copy_all_bytes(inner.get(), copy.get()));
    ASSERT_TRUE(seek_to(copy.get(), 0));
    EXPECT_EQ(read_to_end(copy.get(), 0).value(), bytes);

    // Replaces the existing "f", unlike rename_no_replace, and takes "copy" out of the outer
    // folder.
    ASSERT_TRUE(rename_at(dir.get(), "copy", sub.get(), "f"));
    // Empties the folder even though the replaced file is still open through inner; open files
    // without a name do not count as entries.
    ASSERT_TRUE(unlink_at(sub.get(), "f"));
    EXPECT_EQ(directory_is_empty(sub.get()).value(), true);
    EXPECT_TRUE(remove_directory_at(dir.get(), "sub"));
}

TEST(FileSystemLayer, ARegularFileOpensWithoutWaitingAndAnythingElseIsRefused)
{
    TempHome home;
    write(home.path() / "real", "seven b");
    fs::create_symlink(home.path() / "real", home.path() / "link");
    ASSERT_EQ(::mkfifo((home.path() / "pipe").c_str(), 0600), 0);
    // Unlike the no-follow opens, this one accepts a link and reports the size of its target, the
    // seven characters written above.
    for (auto name : { "real", "link" }) {
        auto opened = open_regular_file(home.path() / name);
        ASSERT_TRUE(opened.has_value()) << name;
        EXPECT_EQ(opened->status.st_size, 7);
        // The descriptor reads as usual once open.
        EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0) << name;
        EXPECT_EQ(read_to_end(opened->fd.get(), 0).value_or(""), "seven b") << name;
    }
    // A pipe with no writer would hold a plain open for ever.
    for (auto name : { "pipe", "" }) {
        // Joining an empty name gives the home folder itself. Both it and the pipe can be opened
        // read-only, so the refusal comes from the type check and carries EINVAL.
        auto refused = open_regular_file(home.path() / name);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().code, EINVAL) << name;
    }
    // A missing file keeps the errno of the open, so callers can tell it from a wrong type.
    EXPECT_EQ(open_regular_file(home.path() / "missing").error().code, ENOENT);
}
