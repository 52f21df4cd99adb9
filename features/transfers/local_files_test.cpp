#include "features/transfers/local_file_copy.h"
#include "features/transfers/local_files.h"
#include "features/transfers/download_mark.h"
#include "common/testing/temp_home.h"
#include "gateway/app_data.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <sys/xattr.h>
#include <unistd.h>

namespace quillmere::features::transfers {
namespace {

using quillmere::testing::write_text;
using quillmere::testing::read_text;

namespace fs = std::filesystem;

platform::FileDescriptor open_source(fs::path const& path)
{
    return platform::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> out;
    for (auto const& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ReceivedFiles : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::ScopedEnv tmpdir { "TMPDIR", (home.path() / "tmp").string() };
    fs::path data = home.path() / "bot";
    fs::path root = data / "transfers" / "incoming";
    fs::path source = root / "ok.txt";

    void SetUp() override
    {
        write_text(source, "received bytes");
        fs::create_directories(home.path() / "tmp");
    }
};

TEST_F(ReceivedFiles, ScopesAreExactAndNeedADataFolder)
{
    daemon_link::RegistryRecord record;
    EXPECT_EQ(local_file_root_for_scope(record, ""), std::unexpected(std::string(kFileNotInRecords)));
    record.data_dir = data;
    struct Case {
        std::string scope;
        std::optional<fs::path> root;
    };
    for (auto const& c : std::vector<Case> { { "", data / "transfers" / "incoming" },
                                             { "incoming", data / "transfers" / "incoming" },
                                             { "released", data / "released" },
                                             { "Released", std::nullopt },
                                             { " released", std::nullopt },
                                             { "incoming ", std::nullopt },
                                             { "../released", std::nullopt } }) {
        auto got = local_file_root_for_scope(record, c.scope);
        EXPECT_EQ(got ? std::optional<fs::path>(*got) : std::nullopt, c.root) << c.scope;
    }
}

TEST_F(ReceivedFiles, ANameResolvesOnlyToARegularFileInsideTheRoot)
{
    write_text(data / "secret", "s");
    write_text(root / "other.txt", "o");
    write_text(home.path() / "outside.txt", "o");
    fs::create_directories(root / "folder");
    fs::create_symlink(root / "other.txt", root / "inner-link");
    fs::create_symlink(data / "secret", root / "data-link");
    fs::create_symlink(home.path() / "outside.txt", root / "outside-link");
    fs::create_symlink(root / "folder", root / "folder-link");
    fs::create_symlink(root / "nothing", root / "dangling");
    ::mkfifo((root / "pipe").c_str(), 0600);
    write_text(root / "trailing ", "t");
    struct Case {
        std::string name;
        std::optional<fs::path> resolved;
    };
    for (auto const& c : std::vector<Case> {
             { "ok.txt", source },
             { " \tok.txt\xC2\x85", source },
             { "inner-link", root / "other.txt" },
             { "trailing ", std::nullopt },
             { "", std::nullopt },
             { "   ", std::nullopt },
             { ".", std::nullopt },
             { "..", std::nullopt },
             { "a/b", std::nullopt },
             { "../../bot/secret", std::nullopt },
             { "a\\b", std::nullopt },
             { std::string("ok.txt\0x", 8), std::nullopt },
             { "ok\t.txt", std::nullopt },
             { "ok\xC2\x85.txt", std::nullopt },
             { "ok\x7F.txt", std::nullopt },
             { "/etc/passwd", std::nullopt },
             { "folder", std::nullopt },
             { "folder-link", std::nullopt },
             { "data-link", std::nullopt },
             { "outside-link", std::nullopt },
             { "dangling", std::nullopt },
             { "pipe", std::nullopt },
             { "missing", std::nullopt },
         }) {
        auto got = resolve_local_file(root, c.name);
        EXPECT_EQ(got ? std::optional<fs::path>(*got) : std::nullopt, c.resolved) << c.name;
        if (!got) {
            EXPECT_EQ(got.error(), kFileNotInRecords);
        }
    }
    EXPECT_FALSE(resolve_local_file(data / "released", "ok.txt"));
}

TEST_F(ReceivedFiles, TheOpenDecisionHandsAMarkedFileOrOneOutsideItselfAndCopiesTheRest)
{
    write_text(home.path() / "elsewhere.txt", "e");
    struct Case {
        fs::path path;
        std::optional<fs::path> folder;
        bool marked;
        bool in_place;
    };
    for (auto const& c : std::vector<Case> { { source, data, false, false },
                                             { source, data, true, true },
                                             { home.path() / "elsewhere.txt", data, false, true },
                                             { source, std::nullopt, false, false },
                                             { source, home.path() / "missing", false, false } }) {
        std::vector<std::string> handed;
        auto opened = open_file_in_place(
            c.path, "shown name.txt", c.folder, [&](fs::path const&) { return c.marked; },
            [&](std::string const& path) -> std::expected<void, std::string> {
                handed.push_back(path);
                return {};
            });
        ASSERT_TRUE(opened) << c.path;
        ASSERT_EQ(handed.size(), 1u);
        if (c.in_place) {
            EXPECT_EQ(fs::path(handed[0]), c.path);
        } else {
            EXPECT_EQ(fs::path(handed[0]).filename(), "shown name.txt");
            EXPECT_EQ(read_text(handed[0]), read_text(c.path));
            EXPECT_TRUE(has_download_mark(handed[0]));
            fs::remove_all(fs::path(handed[0]).parent_path());
        }
    }
    EXPECT_FALSE(has_download_mark(source));
}

TEST(PrivateCopyName, IsOneSafeComponent)
{
    struct Case {
        std::string display;
        std::string name;
    };
    for (auto const& c : std::vector<Case> { { " report.pdf\t", "report.pdf" },
                                             { "a/b\\c", "a_b_c" },
                                             { "x\x01y\x7Fz\xC2\x90w", "x_y_z_w" },
                                             { "caf\xC3\xA9", "caf\xC3\xA9" },
                                             { "", "file" },
                                             { " . ", "file" },
                                             { "..", "file" },
                                             { "/", "_" } })
        EXPECT_EQ(focus::safe_copy_name(c.display), c.name) << c.display;
}

TEST(PrivateStage, IsPrivateByItsModeOrUnchangedBitsWhenNotStrict)
{
    struct Case {
        bool stripped;
        std::optional<int> change_error;
        mode_t before;
        mode_t after;
        bool is_private;
    };
    for (auto const& c : std::vector<Case> {
             { true, std::nullopt, 040700, 040700, true },
             { true, std::nullopt, 040770, 040750, false },
             { false, std::nullopt, 040755, 040755, true }, // a change without effect
             { false, std::nullopt, 040755, 040750, false },
             { false, EPERM, 040755, 040755, true },
             { false, EPERM, 040700, 040700, true },
             { false, EROFS, 040755, 040755, false },
             { true, EPERM, 040700, 040700, false },
         })
        EXPECT_EQ(stage_is_private(c.stripped, c.change_error, c.before, c.after), c.is_private)
            << c.stripped << " " << c.change_error.value_or(0) << " " << std::oct << c.before << " " << c.after;
}

class CopyWriter : public ReceivedFiles {
protected:
    fs::path folder = home.path() / "Saved";
    void SetUp() override
    {
        ReceivedFiles::SetUp();
        fs::create_directories(folder);
    }
};

TEST_F(CopyWriter, ALinkIsReplacedItselfAndItsTargetKept)
{
    write_text(home.path() / "target.txt", "target");
    fs::create_symlink(home.path() / "target.txt", folder / "link.txt");
    ASSERT_TRUE(write_local_file_copy(open_source(source), folder / "link.txt"));
    EXPECT_FALSE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(read_text(folder / "link.txt"), "received bytes");
    EXPECT_EQ(read_text(home.path() / "target.txt"), "target");
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "link.txt" });
}

TEST_F(CopyWriter, TheSourceItselfIsLeftAsItIs)
{
    auto before = fs::last_write_time(source);
    ASSERT_TRUE(write_local_file_copy(open_source(source), source));
    EXPECT_EQ(read_text(source), "received bytes");
    EXPECT_EQ(fs::last_write_time(source), before);
    EXPECT_FALSE(has_download_mark(source));
}

TEST_F(CopyWriter, EntriesThatAreNotFilesOrLinksAndOtherUsersFilesAreRefused)
{
    ::mkfifo((folder / "pipe").c_str(), 0600);
    write_text(folder / "theirs.txt", "theirs");
    bool chowned = ::chown((folder / "theirs.txt").c_str(), 4242, 4242) == 0;
    std::vector<fs::path> refused = { folder / "pipe", home.path() / "no-folder" / "x.txt", fs::path("/") };
    if (chowned)
        refused.push_back(folder / "theirs.txt");
    for (auto const& destination : refused) {
        auto written = write_local_file_copy(open_source(source), destination);
        ASSERT_FALSE(written) << destination;
        EXPECT_EQ(written.error(), kCopyNotSaved);
    }
    EXPECT_EQ(read_text(folder / "theirs.txt"), "theirs");
    auto names = names_in(folder);
    EXPECT_EQ(names, (std::vector<std::string> { "pipe", "theirs.txt" }));
}

TEST_F(CopyWriter, AReplacedFileGivesItsGroupToTheCopy)
{
    auto target = folder / "shared.txt";
    write_text(target, "old");
    if (::chown(target.c_str(), ::geteuid(), 4343) != 0)
        GTEST_SKIP() << "this account cannot give a file another group";
    ASSERT_TRUE(write_local_file_copy(open_source(source), target));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(read_text(target), "received bytes");
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "shared.txt" });
}

TEST_F(CopyWriter, WithoutAnExclusiveRenameTheCopyGoesThroughAPlaceholder)
{
    for (int code : { EINVAL, ENOSYS, EOPNOTSUPP }) {
        CopyPlacement placement;
        placement.exclusive_rename = [code](int, std::string const&, int, std::string const&) -> platform::FsResult<void> {
            return std::unexpected(platform::FsError { code, "renameat2: refused" });
        };
        auto destination = folder / ("new-" + std::to_string(code) + ".txt");
        ASSERT_TRUE(write_local_file_copy(open_source(source), destination, placement)) << code;
        EXPECT_EQ(read_text(destination), "received bytes");
    }
    EXPECT_EQ(names_in(folder).size(), 3u);

    // The final rename fails: the placeholder goes again with the copy.
    CopyPlacement broken;
    broken.exclusive_rename = [](int, std::string const&, int, std::string const&) -> platform::FsResult<void> {
        return std::unexpected(platform::FsError { EINVAL, "renameat2: refused" });
    };
    broken.rename = [](int, std::string const&, int, std::string const&) -> platform::FsResult<void> {
        return std::unexpected(platform::FsError { EIO, "renameat: failed" });
    };
    auto written = write_local_file_copy(open_source(source), folder / "lost.txt", broken);
    ASSERT_FALSE(written);
    EXPECT_EQ(names_in(folder).size(), 3u);
    EXPECT_FALSE(fs::exists(folder / "lost.txt"));

    // Any other refusal of the exclusive rename fails without a placeholder.
    CopyPlacement exists;
    exists.exclusive_rename = [](int, std::string const&, int, std::string const&) -> platform::FsResult<void> {
        return std::unexpected(platform::FsError { EEXIST, "renameat2: exists" });
    };
    EXPECT_FALSE(write_local_file_copy(open_source(source), folder / "raced.txt", exists));
    EXPECT_EQ(names_in(folder).size(), 3u);
}

TEST_F(CopyWriter, AFailedReplaceLeavesTheOldFileAndNoStage)
{
    auto target = folder / "keep.txt";
    write_text(target, "old");
    CopyPlacement broken;
    broken.rename = [](int, std::string const&, int, std::string const&) -> platform::FsResult<void> {
        return std::unexpected(platform::FsError { EIO, "renameat: failed" });
    };
    EXPECT_FALSE(write_local_file_copy(open_source(source), target, broken));
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "keep.txt" });
}

// A "Save a copy" over an existing file in a child process, stopped inside
// its stage: its source is a pipe the test holds open. kill() ends it as a
// killed app would end, leaving the stage behind.
class StuckCopy {
public:
    explicit StuckCopy(fs::path const& destination)
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        EXPECT_EQ(::write(ends[1], "partial", 7), 7);
        auto before = stages_in(destination.parent_path());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[1]);
            auto written = write_local_file_copy(platform::FileDescriptor(ends[0]), destination);
            ::_exit(written ? 0 : 1);
        }
        ::close(ends[0]);
        m_pipe = ends[1];
        // Waits for the stage holding the partial copy.
        for (int tries = 0; tries < 2000 && m_stage.empty(); ++tries) {
            for (auto const& stage : stages_in(destination.parent_path()))
                if (std::ranges::find(before, stage) == before.end())
                    for (auto const& part : fs::directory_iterator(stage))
                        if (fs::file_size(part.path()) == 7)
                            m_stage = stage;
            if (m_stage.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(m_stage.empty()) << "the copy never reached its stage";
    }
    ~StuckCopy() { kill(); }

    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            ::close(m_pipe);
            m_pid = -1;
        }
    }

    fs::path const& stage() const { return m_stage; }

    static std::vector<fs::path> stages_in(fs::path const& folder)
    {
        std::vector<fs::path> out;
        for (auto const& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".stage")
                out.push_back(entry.path());
        return out;
    }

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
    fs::path m_stage;
};

// Its time stamp set back, as the stage of a copy stopped two minutes ago.
void age(fs::path const& folder)
{
    auto then = fs::last_write_time(folder) - std::chrono::minutes(2);
    fs::last_write_time(folder, then);
}

TEST_F(CopyWriter, TheNextCopyRemovesStagesOfKilledCopiesAndKeepsLiveOnes)
{
    write_text(folder / "one.txt", "old one");
    write_text(folder / "two.txt", "old two");
    StuckCopy killed(folder / "one.txt");
    StuckCopy live(folder / "two.txt");
    StuckCopy young(folder / "one.txt");
    killed.kill();
    young.kill();
    age(killed.stage());
    age(live.stage());
    // A folder that only looks like ours, and one of our name holding more
    // than a partial copy, stay.
    auto lookalike = folder / ".quillmere-notours.stage";
    auto holding = folder / ".quillmere-00112233445566ff.stage";
    fs::create_directories(lookalike);
    write_text(holding / "kept.txt", "kept");
    age(lookalike);
    age(holding);

    ASSERT_TRUE(write_local_file_copy(open_source(source), folder / "new.txt"));
    EXPECT_FALSE(fs::exists(killed.stage()));
    EXPECT_TRUE(fs::exists(live.stage()));
    EXPECT_TRUE(fs::exists(young.stage())); // under a minute old: maybe just made
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_EQ(read_text(holding / "kept.txt"), "kept");
    EXPECT_EQ(read_text(folder / "one.txt"), "old one");

    // Once the live copy is killed too, the next copy into the folder
    // (a replacement this time) removes its stage.
    live.kill();
    ASSERT_TRUE(write_local_file_copy(open_source(source), folder / "one.txt"));
    EXPECT_FALSE(fs::exists(live.stage()));
    EXPECT_EQ(read_text(folder / "one.txt"), "received bytes");
    EXPECT_EQ(read_text(folder / "two.txt"), "old two");
}

TEST_F(CopyWriter, StartUpRemovesStagesOfKilledCopiesInTheFoldersItRecorded)
{
    fs::create_directories(gateway::app_data_dir());
    auto other = home.path() / "Elsewhere";
    write_text(folder / "a.txt", "old a");
    write_text(other / "b.txt", "old b");
    StuckCopy killed(folder / "a.txt");
    StuckCopy live(other / "b.txt");
    killed.kill();
    age(killed.stage());
    age(live.stage());

    remove_abandoned_copy_stages_at_startup();
    EXPECT_FALSE(fs::exists(killed.stage()));
    EXPECT_TRUE(fs::exists(live.stage()));
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "a.txt" });

    // The folder still holding a stage stays on the record, and is swept at
    // the next start once its copy has ended.
    live.kill();
    remove_abandoned_copy_stages_at_startup();
    EXPECT_EQ(names_in(other), std::vector<std::string> { "b.txt" });
    EXPECT_FALSE(fs::exists(gateway::app_data_dir() / "copy-stage-folders"));
}

TEST_F(CopyWriter, TheSaveFlowAsksOnceAndAnswersWhatHappened)
{
    std::vector<std::string> asked;
    auto answering = [&](platform::SaveChoice choice) {
        return [&asked, choice](std::string const& name) {
            asked.push_back(name);
            return choice;
        };
    };
    auto cancelled = save_local_file_copy_from_path(source, "ok.txt", answering(std::optional<std::string>()));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->dump(), R"({"status":"cancelled"})");
    auto failed = save_local_file_copy_from_path(source, "ok.txt", answering(std::unexpected(std::string("gone"))));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kCopyNotSaved);
    auto saved = save_local_file_copy_from_path(source, "ok.txt",
                                                answering(std::optional<std::string>((folder / "typed.txt").string())));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->dump(), R"({"status":"saved","file_name":"ok.txt"})");
    EXPECT_EQ(asked.size(), 3u);
    auto missing = save_local_file_copy_from_path(root / "missing", "m", answering(std::optional<std::string>()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kFileNotInRecords);
    EXPECT_EQ(asked.size(), 3u);
}

}
}
