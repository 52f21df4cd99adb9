#include "features/focus/private_copy.h"

#include "common/testing/file_age.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

namespace quillmere::features::focus {
namespace {

namespace fs = std::filesystem;

void write_text(fs::path const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

using quillmere::testing::age;

// What an open killed while copying leaves: its folder, holding the copy
// under the folder's name and ".part" (or nothing, killed before it).
fs::path partial_copy(fs::path const& root, std::string const& hex, bool with_part = true, bool aged = true)
{
    auto folder = root / ("quillmere-open-" + hex);
    fs::create_directories(folder);
    if (with_part)
        write_text(folder / ("quillmere-open-" + hex + ".part"), "half of it");
    if (aged)
        age(folder);
    return folder;
}

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A whole copy handed to the opener, whose process is then killed.
fs::path whole_copy_of_a_killed_open(fs::path const& source)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        (void)hand_owner_task_file_to_os(source, "report.txt", [&](std::string const& copy) -> std::expected<void, std::string> {
            (void)!::write(channel[1], copy.data(), copy.size());
            ::close(channel[1]);
            for (;;)
                ::pause();
        });
        ::_exit(1);
    }
    ::close(channel[1]);
    std::string copy;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        copy.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return copy;
}

// Copies whose open was killed while copying go at start-up and at the next
// copy into their folder, once a minute old and unlocked. A whole copy may be
// open in the owner's application and stays, as does anything not ours.
TEST(PrivateCopy, CopiesThatNeverBecameWholeAreSweptOnceAbandoned)
{
    quillmere::testing::TempHome home;
    auto temp = home.path() / "tmp";
    auto cache = home.path() / "cache";
    fs::create_directories(temp);
    quillmere::testing::ScopedEnv tmpdir { "TMPDIR", temp.string() };
    quillmere::testing::ScopedEnv xdg { "XDG_CACHE_HOME", cache.string() };
    auto cache_root = private_copy_cache_root();
    fs::create_directories(cache_root);
    auto source = home.path() / "report.txt";
    write_text(source, "the whole report");

    auto whole = whole_copy_of_a_killed_open(source);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.filename(), "report.txt");
    EXPECT_EQ(names_in(whole.parent_path()), std::vector<std::string> { "report.txt" });
    age(whole.parent_path());

    auto killed = partial_copy(temp, "0123456789abcdef");
    auto before_part = partial_copy(temp, "1111111111111111", false);
    auto in_cache = partial_copy(cache_root, "2222222222222222");
    auto fresh = partial_copy(temp, "3333333333333333", true, false);
    auto live = partial_copy(temp, "4444444444444444");
    int writer = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    auto with_other = home.path() / "tmp" / "quillmere-open-5555555555555555";
    partial_copy(temp, "5555555555555555", true, false);
    write_text(with_other / "notes.txt", "someone else's");
    age(with_other);
    auto not_ours = temp / "quillmere-open-nothex0123456789";
    fs::create_directories(not_ours);
    age(not_ours);
    auto plain_file = temp / "quillmere-open-6666666666666666";
    write_text(plain_file, "a file, not a copy's folder");
    age(plain_file);

    remove_abandoned_private_copies();
    for (auto const& gone : { killed, before_part, in_cache })
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (auto const& kept : { whole.parent_path(), fresh, live, with_other, not_ours, plain_file })
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(names_in(live), std::vector<std::string> { "quillmere-open-4444444444444444.part" });

    // Its writer ended: the next copy into the folder sweeps it first.
    ::close(writer);
    std::string handed;
    ASSERT_TRUE(hand_owner_task_file_to_os(source, "again.txt", [&](std::string const& copy) -> std::expected<void, std::string> {
        handed = copy;
        return {};
    }));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(fs::exists(fresh));
    ASSERT_EQ(fs::path(handed).filename(), "again.txt");
    EXPECT_EQ(names_in(fs::path(handed).parent_path()), std::vector<std::string> { "again.txt" });
}

// A pipe put where the file was must neither hold the copy for ever nor
// pass for the file; nothing is handed over and no folder stays behind.
TEST(PrivateCopy, APipeInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    quillmere::testing::TempHome home;
    auto temp = home.path() / "tmp";
    fs::create_directories(temp);
    quillmere::testing::ScopedEnv tmpdir { "TMPDIR", temp.string() };
    auto pipe = home.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bool handed = false;
    auto answer = hand_owner_task_file_to_os(pipe, "a.txt", [&](std::string const&) -> std::expected<void, std::string> {
        handed = true;
        return {};
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kPrivateCopyFailed);
    EXPECT_FALSE(handed);
    EXPECT_TRUE(fs::is_empty(temp));
}

}
}
