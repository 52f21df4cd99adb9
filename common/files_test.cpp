/*
 * Checks the atomic writer, its stale-file cleanup and the private-folder helper against a real
 * file system, real child processes and the real umask. The temporaries tests go from parsing a
 * name, to judging whether the process id in it still runs, to the cleanup that depends on both
 * answers. Each test builds its files under its own TempHome, and process-wide state that a test
 * changes is put back before an assertion can leave the test.
 */
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::common {
namespace {

std::vector<std::string> sorted_names(fs::path const& folder)
{
    // Directory iteration has no specified order, so the names are sorted before they are compared
    // with a literal list.
    std::vector<std::string> names;
    for (auto const& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A process id that was ours a moment ago and is no longer running.
pid_t ended_pid()
{
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes
    // copied stdio buffers. Waiting for it matters: until it is collected it would be a zombie
    // that still holds its id.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(AtomicTemporaries, NamesSayWhoseTheyAre)
{
    quillmere::testing::TempHome home;
    auto folder = home.path() / "data";
    fs::create_directories(folder);
    ASSERT_TRUE(write_file_atomically(folder / "state.json", "{}"));
    // Finding just the final name shows that a successful write leaves no temporary behind.
    EXPECT_EQ(sorted_names(folder), std::vector<std::string>({ "state.json" }));

    // The file name may hold dots itself: in ".a.b.c.7-ffffffffffffffff.quillmere-tmp" it is
    // "a.b.c", and the id is what stands between the last dot before the dash and the dash, 7. An
    // id of 0 is refused although it is made of digits.
    struct Case {
        char const* name;
        std::optional<pid_t> writer;
    } const cases[] = {
        { ".state.json.4242-0123456789abcdef.quillmere-tmp", 4242 },
        { ".a.b.c.7-ffffffffffffffff.quillmere-tmp", 7 },
        { "state.json.4242-0123456789abcdef.quillmere-tmp", std::nullopt }, // not hidden
        { ".4242-0123456789abcdef.quillmere-tmp", std::nullopt }, // no file name
        { ".state.json.4242-0123456789abcde.quillmere-tmp", std::nullopt }, // 15 digits
        { ".state.json.4242-0123456789ABCDEF.quillmere-tmp", std::nullopt },
        { ".state.json.-0123456789abcdef.quillmere-tmp", std::nullopt },
        { ".state.json.0-0123456789abcdef.quillmere-tmp", std::nullopt },
        { ".state.json.x1-0123456789abcdef.quillmere-tmp", std::nullopt },
        { ".state.json.0123456789abcdef.tmp", std::nullopt }, // someone else's habit
        { ".state.json.4242-0123456789abcdef.quillmere-tmp~", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(atomic_temporary_writer(c.name), c.writer) << c.name;
}

TEST(AtomicTemporaries, LiveProcessesOfOurs)
{
    EXPECT_TRUE(is_live_process_of_ours(::getpid()));
    EXPECT_FALSE(is_live_process_of_ours(ended_pid()));
    // To kill(), 0 and -1 mean a group of processes rather than one, so neither may count as a
    // live writer.
    EXPECT_FALSE(is_live_process_of_ours(0));
    EXPECT_FALSE(is_live_process_of_ours(-1));
    // Ended but not yet collected by its parent: no writer any more.
    pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0)
        ::_exit(0);
    // The child needs a moment to exit, so this polls for up to about a second. Calling waitpid
    // here instead would collect the child and leave no zombie to test.
    for (int tries = 0; tries < 1000 && is_live_process_of_ours(zombie); ++tries)
        ::usleep(1000);
    EXPECT_FALSE(is_live_process_of_ours(zombie));
    ::waitpid(zombie, nullptr, 0);
}

TEST(AtomicTemporaries, StaleOnesGoAndNothingElse)
{
    quillmere::testing::TempHome home;
    auto folder = home.path() / "data";
    fs::create_directories(folder);
    auto temporary = [](pid_t pid) {
        return ".state.json." + std::to_string(pid) + "-0123456789abcdef.quillmere-tmp";
    };
    auto dead = ended_pid();
    auto outside = home.path() / "outside.json";
    ASSERT_TRUE(write_file_atomically(outside, "{}"));
    ASSERT_TRUE(write_file_atomically(folder / temporary(dead), "{\"half"));
    // The same name pattern with this test's own id: its writer is alive, so it must survive the
    // cleanup.
    ASSERT_TRUE(write_file_atomically(folder / temporary(::getpid()), "{\"being written"));
    fs::create_symlink(outside, folder / (".other.json." + std::to_string(dead) + "-0123456789abcdef.quillmere-tmp"));
    // Carries a dead writer's id like the link above, but is a folder and so must stay.
    fs::create_directory(folder / (".dir." + std::to_string(dead) + "-0123456789abcdef.quillmere-tmp"));
    ASSERT_TRUE(write_file_atomically(folder / "state.json", "{}"));
    ASSERT_TRUE(write_file_atomically(folder / ".state.json.0123456789abcdef.tmp", "{}"));

    auto removed = remove_stale_temporaries(folder);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, std::vector<std::string>({ ".other.json." + std::to_string(dead) + "-0123456789abcdef.quillmere-tmp",
                                                  temporary(dead) }));
    // The link went, never what it points at.
    EXPECT_TRUE(fs::exists(outside));
    auto kept = sorted_names(folder);
    // In byte order a dot sorts before letters, and the "0" after ".state.json." sorts before a
    // process id, which has no leading zero.
    EXPECT_EQ(kept, (std::vector<std::string> { ".dir." + std::to_string(dead) + "-0123456789abcdef.quillmere-tmp",
                                                ".state.json.0123456789abcdef.tmp", temporary(::getpid()), "state.json" }));
    EXPECT_TRUE(remove_stale_temporaries(home.path() / "missing").empty());
}

TEST(PrivateFolder, CreatedPrivateWhateverTheUmaskAndOnlyOurs)
{
    quillmere::testing::TempHome home;
    auto mode_of = [](fs::path const& path) {
        // lstat reports on a link itself, not its target. The zeroed struct makes a failed call
        // yield mode 0, which matches no expected value.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    // Mask 0277 is the hard case: a folder requested as 0700 would come out as 0500, without owner
    // write, so passing the mode at creation is not enough.
    for (mode_t mask : { mode_t(022), mode_t(077), mode_t(0277) }) {
        auto folder = home.path() / ("made-" + std::to_string(mask)) / "inner";
        // The parent is made before the mask changes; under 0277 it would lack write permission
        // and an ordinary user could not create "inner" in it.
        fs::create_directories(folder.parent_path());
        // The umask belongs to the whole process, and a failed ASSERT returns at once, so the old
        // mask is restored before the result is checked.
        auto previous = ::umask(mask);
        auto made = ensure_private_folder(folder);
        ::umask(previous);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(mode_of(folder), 0700u) << mask;
    }
    auto loose = home.path() / "loose";
    fs::create_directory(loose);
    // Set explicitly, since the mode create_directory gives depends on the umask of whoever runs
    // the tests.
    fs::permissions(loose, fs::perms(0755));
    ASSERT_TRUE(ensure_private_folder(loose));
    EXPECT_EQ(mode_of(loose), 0700u);

    // A link in the folder's place is refused, wherever it points.
    auto elsewhere = home.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));
    fs::create_directory_symlink(elsewhere, home.path() / "linked");
    auto linked = ensure_private_folder(home.path() / "linked");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), (home.path() / "linked").string() + " is a symbolic link, not a folder of its own");
    // An unchanged mode shows that the refusal came before any permission change could reach the
    // folder through the link.
    EXPECT_EQ(mode_of(elsewhere), 0755u);

    ASSERT_TRUE(write_file_atomically(home.path() / "a-file", "x"));
    EXPECT_FALSE(ensure_private_folder(home.path() / "a-file"));

    // Another account's folder (only root can make one here).
    auto foreign = home.path() / "foreign";
    fs::create_directory(foreign);
    // The chown is tried only as root. Skipping leaves the test here, so checks that need no root
    // belong above this point.
    if (::geteuid() != 0 || ::chown(foreign.c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "cannot give a folder to another account here";
    auto refused = ensure_private_folder(foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), foreign.string() + " belongs to another user (uid 4242)");
}

}
}
