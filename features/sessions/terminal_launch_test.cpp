/*
 * Checks complete_launch_answer by giving it a small shell script as the terminal opener, then
 * comparing the word in the answer with what is left in a private TMPDIR. SetUp has to redirect
 * TMPDIR before anything is staged, because an empty folder there is the proof that a launch
 * cleaned up. A second fixture skips the opener: it stages a folder by hand and executes the
 * launcher script itself, so that exit codes and the moment of removal can be seen.
 */
#include "features/sessions/terminal_launch.h"
#include "common/files.h"
#include "common/process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

// The terminal hand-off on its own: what it refuses, what it leaves behind,
// and the launcher script's own exits.

namespace quillmere::features::sessions {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Member order matters here: the three paths are built from `home`, so it comes first, and
// `tmpdir` comes last so that it is destroyed while the folder it names still exists.
class TerminalLaunchTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    fs::path bin = home.path() / "bin";
    fs::path tmp = home.path() / "tmp";
    fs::path work = home.path() / "work";
    // Optional because the variable is set only in SetUp, once the folder it points to has been
    // created.
    std::optional<quillmere::testing::ScopedEnv> tmpdir;

    void SetUp() override
    {
        for (auto const& folder : { bin, tmp, work })
            fs::create_directories(folder);
        tmpdir.emplace("TMPDIR", tmp.string());
    }

    // An opener that does what `body` says, on a PATH of its own folder.
    TerminalOpener opener(std::string const& body, std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        // The unnamed stream closes at the end of this statement, so the script is complete and no
        // longer open for writing when it is executed. Each call overwrites the same file, so only
        // the latest body is in effect.
        std::ofstream(bin / "open-term") << "#!/bin/sh\n" << body << "\n";
        fs::permissions(bin / "open-term", fs::perms::owner_all);
        return TerminalOpener { (bin / "open-term").string(), wait };
    }

    Json answer(Json terminal) const
    {
        return Json { { "outcome", "open_in_terminal" }, { "app", "codex" }, { "terminal", std::move(terminal) } };
    }

    Json terminal(Json args = Json::array()) const
    {
        // Readable as it stands: the program is absolute and the work folder exists. Tests spoil
        // one part at a time, so a refusal can be traced to that part.
        return Json { { "program", "/bin/true" }, { "directory", work.string() }, { "args", std::move(args) } };
    }

    std::string word(Json launch, TerminalOpener const& how)
    {
        return complete_launch_answer(std::move(launch), how).value("desktop_terminal", "<none>");
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp); }
};

TEST_F(TerminalLaunchTest, OnlyAnExactOpenInTerminalIsALaunch)
{
    auto how = opener("exit 0");
    // Near misses: other capitals, a different outcome, and a trailing space. Comparing the whole
    // answer also proves that no `desktop_terminal` key was added.
    for (auto const* outcome : { "Open_In_Terminal", "started", "open_in_terminal " }) {
        Json other { { "outcome", outcome }, { "terminal", terminal() } };
        EXPECT_EQ(complete_launch_answer(other, how), other) << outcome;
    }
    EXPECT_EQ(complete_launch_answer(Json::array(), how), Json::array());
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(TerminalLaunchTest, AnUnreadableLaunchStagesNothing)
{
    auto how = opener("exit 0");
    Json many = Json::array();
    for (int i = 0; i < 64; ++i)
        many.push_back("a");
    // 64 arguments are staged, one file each; this opener never runs the
    // script, so the folder stays and is looked at here.
    EXPECT_EQ(word(answer(terminal(many)), how), "opened");
    // Numbering starts at zero, so 64 arguments end at arg.63. The folder is deleted by hand to
    // leave `tmp` empty for the check at the end of the test.
    for (auto const& entry : fs::directory_iterator(tmp)) {
        EXPECT_EQ(common::read_file(entry.path() / "count").value_or(""), "64");
        EXPECT_TRUE(fs::exists(entry.path() / "arg.63"));
        EXPECT_FALSE(fs::exists(entry.path() / "arg.64"));
        fs::remove_all(entry.path());
    }
    // The 65th argument is one more than kMaxTerminalArgs allows.
    many.push_back("a");
    // In order: too many arguments, a program that is not absolute, an empty directory, an
    // argument holding a NUL (the explicit length 3 keeps the bytes after it), an argument that is
    // a number, no `args` at all, and a block that is not an object.
    std::vector<Json> unreadable {
        terminal(many),
        Json { { "program", "codex" }, { "directory", work.string() }, { "args", Json::array() } },
        Json { { "program", "/bin/true" }, { "directory", "" }, { "args", Json::array() } },
        terminal(Json::array({ std::string("a\0b", 3) })),
        terminal(Json::array({ 1 })),
        Json { { "program", "/bin/true" }, { "directory", work.string() } },
        Json::array(),
    };
    for (auto const& block : unreadable)
        EXPECT_EQ(word(answer(block), how), "unreadable") << block.dump();
    EXPECT_EQ(word(Json { { "outcome", "open_in_terminal" } }, how), "unreadable");
    for (auto const& entry : fs::directory_iterator(tmp))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(TerminalLaunchTest, FailuresRemoveTheStagedFolder)
{
    // No such folder: nothing is created.
    Json gone = terminal();
    // Still an absolute path, so the block is readable and the launch ends as "failed", not
    // "unreadable".
    gone["directory"] = "/nonexistent";
    EXPECT_EQ(word(answer(gone), opener("exit 0")), "failed");
    EXPECT_TRUE(tmp_is_empty());
    // No opener on this computer.
    EXPECT_EQ(word(answer(terminal()), TerminalOpener { (bin / "nothing-here").string() }), "no_terminal");
    EXPECT_TRUE(tmp_is_empty());
    {
        // PATH is narrowed to `bin`, which holds only open-term, so the bare name is not found
        // even on a computer that has such a terminal.
        quillmere::testing::ScopedEnv path("PATH", bin.string());
        EXPECT_EQ(word(answer(terminal()), TerminalOpener { "x-terminal-emulator" }), "no_terminal");
    }
    EXPECT_TRUE(tmp_is_empty());
    // The opener refused.
    EXPECT_EQ(word(answer(terminal()), opener("exit 1")), "failed");
    EXPECT_TRUE(tmp_is_empty());
    // A temporary folder whose path a terminal could split.
    auto spaced = home.path() / "tmp dir";
    fs::create_directories(spaced);
    quillmere::testing::ScopedEnv odd("TMPDIR", spaced.string());
    EXPECT_EQ(word(answer(terminal()), opener("exit 0")), "not_supported");
    EXPECT_TRUE(fs::is_empty(spaced));
}

TEST_F(TerminalLaunchTest, AnOpenerThatStaysIsOpenedAndKeepsTheFolder)
{
    // A terminal that only returns when its window closes.
    auto started = std::chrono::steady_clock::now();
    // The opener runs for 2 s but is waited for only 100 ms, so a total below 2 s shows that the
    // call did not sit out the sleep.
    EXPECT_EQ(word(answer(terminal()), opener("sleep 2", std::chrono::milliseconds(100))), "opened");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The folder must survive here, since a terminal that is still starting may not have read the
    // script yet.
    int staged = 0;
    for (auto const& entry : fs::directory_iterator(tmp)) {
        ++staged;
        EXPECT_TRUE(fs::exists(entry.path() / "open.command"));
    }
    EXPECT_EQ(staged, 1);
}

TEST_F(TerminalLaunchTest, TheEnvironmentLosesOwnVariablesAndMarkersInAnyCase)
{
    // Prefixes and markers are tried in mixed case. The names that stay are near misses: a marker
    // with `_NOT` appended, the prefix without its underscore, and a name that is not valid UTF-8
    // and must come through byte for byte.
    std::vector<std::string> entries { "PATH=/bin", "HOME=/h", "quillmere_session_id=1", "QUILLMERE_X=2",
                                       "WEBKIT_DISABLE=3", "webkit_y=4", "Codex_Thread_Id=5", "CLAUDECODE=6",
                                       "CLAUDECODE_NOT=7", "QUILLMERE=8", "\xff\xfe=9" };
    // These pointers borrow from `entries`, which must not change while they are in use. The null
    // added below ends the list, as in the real environ.
    std::vector<char const*> environ;
    for (auto const& entry : entries)
        environ.push_back(entry.c_str());
    environ.push_back(nullptr);
    std::vector<std::string> names;
    for (auto const& [name, value] : terminal_env(environ.data()))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> { "PATH", "HOME", "CLAUDECODE_NOT", "QUILLMERE", "\xff\xfe" }));
}

// The launcher script run by hand, as a terminal would run it.
class LauncherScriptTest : public TerminalLaunchTest {
protected:
    fs::path folder = tmp / "quillmere-open-000000000000000000000000";

    // write_new refuses an existing name, so the folder must be gone before staging again. A
    // failed ASSERT leaves only this helper, not the calling test.
    void stage(std::vector<std::pair<std::string, std::string>> const& values)
    {
        fs::create_directories(folder);
        for (auto const& [name, value] : values)
            ASSERT_TRUE(runner::write_new(folder / name, value, 0600));
        ASSERT_TRUE(runner::write_new(folder / "open.command", launcher_script(), 0700));
    }

    // Returns -1 when the process could not be run, a value no real exit code has.
    int run(std::string const& program, fs::path const& cwd)
    {
        common::ProcessSpec spec;
        spec.program = program;
        spec.cwd = cwd;
        auto result = common::run_process(spec);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? result->exit_code : -1;
    }
};

TEST_F(LauncherScriptTest, ItsOwnFailuresEndWithTheirCodes)
{
    auto out = work / "out";
    // The output name is relative, so `out` appears in `work` only if the script changed to the
    // staged directory before starting the program.
    stage({ { "program", "/bin/sh" }, { "directory", work.string() }, { "count", "2" }, { "arg.0", "-c" },
            { "arg.1", "pwd > out" } });
    EXPECT_EQ(run("./open.command", folder), 72) << "a relative start reads nothing";
    EXPECT_TRUE(fs::exists(folder / "program"));

    // `count` still says 2 but only arg.0 is left: the script exits with 70 and the program never
    // starts, so `out` is missing.
    fs::remove(folder / "arg.1");
    EXPECT_EQ(run((folder / "open.command").string(), home.path()), 70);
    EXPECT_FALSE(fs::exists(out));

    fs::remove_all(folder);
    auto gone = home.path() / "gone";
    stage({ { "program", "/bin/true" }, { "directory", gone.string() }, { "count", "0" } });
    EXPECT_EQ(run((folder / "open.command").string(), home.path()), 71);
    EXPECT_FALSE(fs::exists(folder)) << "the folder goes before the change of folder";

    // Staging again works without a cleanup because the run before has already removed the folder.
    stage({ { "program", "/bin/sh" }, { "directory", work.string() }, { "count", "2" }, { "arg.0", "-c" },
            { "arg.1", "pwd > out" } });
    EXPECT_EQ(run((folder / "open.command").string(), home.path()), 0);
    EXPECT_EQ(common::read_file(out).value_or(""), work.string() + "\n");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LauncherScriptTest, WriteNewRefusesAnExistingNameAndSetsTheModeExactly)
{
    auto file = tmp / "value";
    // Under this mask a plain create with 0644 would give 0600, so finding 0644 shows that the
    // mode does not depend on the umask.
    auto mask = ::umask(0077);
    ASSERT_TRUE(runner::write_new(file, "a", 0644));
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_FALSE(runner::write_new(file, "b", 0600));
    EXPECT_EQ(common::read_file(file).value_or(""), "a");
}

}
}
