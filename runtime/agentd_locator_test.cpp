/*
 * Checks which daemon executable is chosen, whether a given file may be run, and how home-relative
 * paths are expanded. The fixture gives a temporary home and unsets both override variables, so
 * the machine's own setup cannot decide a case. Tests then put a record, a managed copy, a pointer
 * file or a variable in place and compare the path and source that locate_agentd() reports. Others
 * follow agentd_binary(), which writes to standard error when it declines to restore a missing
 * managed copy.
 */
#include "runtime/agentd_locator.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace quillmere::runtime::agentd_locator {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;

// Creates the parent folders first, since an ofstream does not. The temporary stream closes at the
// end of its statement, before the locator reads the file.
void write(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class LocatorTest : public ::testing::Test {
protected:
    fs::path record_path() const { return m_home.path() / ".quillmere" / "installed-via-quillmere.json"; }
    TempHome m_home;
    ScopedEnv m_desktop { "QUILLMERE_DESKTOP_AGENTD_BIN", std::nullopt };
    ScopedEnv m_shared { "QUILLMERE_AGENTD_BIN", std::nullopt };
};

// Cases with several sources pin which one wins: the desktop variable over the shared one and the
// managed copy, the record over the managed copy, the managed copy over the pointer. Unusable
// records and pointers must fall through to the bare name.
TEST_F(LocatorTest, SourceOrder)
{
    auto managed = m_home.path() / ".local" / "bin" / "quillmere-agentd";
    auto home = m_home.path().string();
    struct Case {
        char const* name;
        // No value means the variable is unset; an empty string means set but empty, which must be
        // passed over as well.
        std::optional<std::string> desktop_env;
        std::optional<std::string> shared_env;
        std::optional<std::string> record;
        bool managed_copy;
        std::optional<std::string> pointer;
        // Compared as text, so spacing counts: ' /opt/a ' from the variable comes back with its
        // spaces, while '~/bin//agentd/' from a record comes back as the home plus '/bin/agentd'.
        std::string path;
        AgentdSource source;
    } cases[] = {
        { "nothing", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, "quillmere-agentd", AgentdSource::PathFallback },
        { "desktop env wins", " /opt/a ", "/opt/b", std::nullopt, true, std::nullopt, " /opt/a ", AgentdSource::DesktopEnvOverride },
        { "empty desktop env skipped", "", "/opt/b", std::nullopt, false, std::nullopt, "/opt/b", AgentdSource::SharedEnvOverride },
        { "record with tilde", std::nullopt, std::nullopt,
          R"({"format_version":1,"entries":[{"category":"binary","component":"agentd","path":"~/bin//agentd/"}]})", true,
          std::nullopt, home + "/bin/agentd", AgentdSource::InstalledViaRecord },
        { "record picked by file name", std::nullopt, std::nullopt,
          R"({"format_version":1,"entries":[{"path":"C:\\Tools\\QUILLMERE-AGENTD.EXE"}]})", false, std::nullopt,
          "C:\\Tools\\QUILLMERE-AGENTD.EXE", AgentdSource::InstalledViaRecord },
        { "record version 0 ignored", std::nullopt, std::nullopt,
          R"({"format_version":0,"entries":[{"path":"/x/quillmere-agentd"}]})", false, std::nullopt, "quillmere-agentd", AgentdSource::PathFallback },
        { "record without version ignored", std::nullopt, std::nullopt,
          R"({"entries":[{"path":"/x/quillmere-agentd"}]})", false, std::nullopt, "quillmere-agentd", AgentdSource::PathFallback },
        { "entry without path spoils the record", std::nullopt, std::nullopt,
          R"({"format_version":1,"entries":[{"category":"binary","component":"agentd"}]})", false, std::nullopt, "quillmere-agentd",
          AgentdSource::PathFallback },
        { "duplicate key spoils the record", std::nullopt, std::nullopt,
          R"({"format_version":1,"format_version":1,"entries":[{"path":"/x/quillmere-agentd"}]})", false, std::nullopt,
          "quillmere-agentd", AgentdSource::PathFallback },
        { "managed copy", std::nullopt, std::nullopt, std::nullopt, true, R"("/elsewhere")", managed.string(), AgentdSource::PlatformDefault },
        { "pointer string", std::nullopt, std::nullopt, std::nullopt, false, R"("~/tools/quillmere-agentd")",
          home + "/tools/quillmere-agentd", AgentdSource::AgentdPathPointer },
        { "pointer object order", std::nullopt, std::nullopt, std::nullopt, false, R"({"agentd_bin":"/b","binary_path":"/a"})", "/a",
          AgentdSource::AgentdPathPointer },
        { "blank first key skips the pointer", std::nullopt, std::nullopt, std::nullopt, false, R"({"path":"  ","agentd_path":"/a"})",
          "quillmere-agentd", AgentdSource::PathFallback },
        { "number pointer", std::nullopt, std::nullopt, std::nullopt, false, "42", "quillmere-agentd", AgentdSource::PathFallback },
    };
    for (auto const& c : cases) {
        // The cases share one home, so files left by the one before are removed first; fs::remove
        // just returns false when there is none.
        fs::remove(record_path());
        fs::remove(managed);
        fs::remove(managed_pointer_path());
        ScopedEnv desktop("QUILLMERE_DESKTOP_AGENTD_BIN", c.desktop_env);
        ScopedEnv shared("QUILLMERE_AGENTD_BIN", c.shared_env);
        if (c.record)
            write(record_path(), *c.record);
        if (c.managed_copy) {
            write(managed, "#!/bin/sh\n");
            fs::permissions(managed, fs::perms(0755), fs::perm_options::replace);
        }
        if (c.pointer)
            write(managed_pointer_path(), *c.pointer);
        auto found = locate_agentd();
        EXPECT_EQ(found.path, c.path) << c.name;
        EXPECT_EQ(found.source, c.source) << c.name;
        // The record's location is reported in each case, even where no record was written.
        EXPECT_EQ(found.installed_via_path, record_path()) << c.name;
    }
    EXPECT_EQ(wire_word(AgentdSource::SharedEnvOverride), "env_override");
}

TEST_F(LocatorTest, FilesUnsafeToRun)
{
    auto tools = m_home.path() / "tools";
    // Runs while the table below is being filled, so the files are in place before the loop
    // starts. A stream creates files without execute bits, hence the separate permissions call.
    auto make = [&](std::string const& name, fs::perms mode) {
        write(tools / name, "#!/bin/sh\n");
        fs::permissions(tools / name, mode, fs::perm_options::replace);
        return (tools / name).string();
    };
    fs::create_directories(tools / "folder");
    struct Case {
        char const* name;
        std::string candidate;
        std::optional<std::string> refusal;
    } cases[] = {
        { "private executable", make("ok", fs::perms(0700)), std::nullopt },
        { "shared read-only executable", make("shared", fs::perms(0755)), std::nullopt },
        { "missing file is left to the run", (tools / "missing").string(), std::nullopt },
        { "not executable", make("plain", fs::perms(0644)), "not executable" },
        { "writable by the group", make("group", fs::perms(0775)), "writable by other users" },
        { "writable by everyone", make("world", fs::perms(0757)), "writable by other users" },
        { "a folder", (tools / "folder").string(), "not a regular file" },
    };
    for (auto const& c : cases) {
        // Two optionals are compared: no value on both sides means no refusal. Mode 0775 is
        // refused for its group write bit (020), 0757 for the one for others (002).
        EXPECT_EQ(candidate_refusal(c.candidate), c.refusal) << c.name;
    }
    // A file owned by another account is refused too.
    auto foreign = make("foreign", fs::perms(0755));
    // Giving a file away needs root, so the check is skipped for other users. Mode 0755 passes
    // above, which leaves the owner as the only ground for refusal.
    if (::geteuid() == 0 && ::chown(foreign.c_str(), 4242, 4242) == 0) {
        EXPECT_EQ(candidate_refusal(foreign), "owned by another user");
    }
}

TEST_F(LocatorTest, RecordIsReportedWhateverSourceWins)
{
    // Version 2 is accepted here, while 0 was ignored in SourceOrder. The path '/r' does not carry
    // the daemon's file name, so the entry has to be found by its category and component.
    write(record_path(), R"({"format_version":2,"entries":[{"category":"binary","component":"agentd","path":"/r","version":"0.1.9"}]})");
    ScopedEnv desktop("QUILLMERE_DESKTOP_AGENTD_BIN", "/from/env");
    auto found = locate_agentd();
    EXPECT_EQ(found.source, AgentdSource::DesktopEnvOverride);
    ASSERT_TRUE(found.installed_via);
    EXPECT_EQ(found.installed_via->agentd_binary()->version, "0.1.9");
}

TEST_F(LocatorTest, DanglingManagedLinkIsSkippedAndNotRestored)
{
    auto managed = platform_default_agentd_path();
    fs::create_directories(managed.parent_path());
    // The link itself exists but its target does not, so the managed place is occupied without
    // holding anything to run.
    fs::create_symlink(m_home.path() / "gone", managed);
    EXPECT_EQ(locate_agentd().source, AgentdSource::PathFallback);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(agentd_binary(), fs::path("quillmere-agentd"));
    // Silence shows that no restore was declined; in the next test nothing is at that place, and a
    // line is written.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LocatorTest, DeclinedRestoreIsReportedOncePerReason)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(agentd_binary(), fs::path("quillmere-agentd"));
    EXPECT_EQ(agentd_binary(), fs::path("quillmere-agentd"));
    auto lines = ::testing::internal::GetCapturedStderr();
    auto count = std::count(lines.begin(), lines.end(), '\n');
    // The test binary has no daemon copy beside it, so the restore declines
    // for that reason, and says so once.
    EXPECT_EQ(count, 1) << lines;
    EXPECT_EQ(lines, "[desktop] provisioning: restore of the missing managed runtime declined: no_bundled_copy\n");
}

TEST(ExpandPath, Rules)
{
    TempHome home;
    ScopedEnv home_var("HOME", "/home/o");
    struct Case {
        char const* text;
        char const* expected;
    } cases[] = {
        { "~", "/home/o" }, { "  ~/  ", "/home/o" }, { "~/a//b/", "/home/o/a/b" }, { "~\\x\\y", "/home/o/x\\y" },
        { "~bob/x", "~bob/x" }, { "   ", "" }, { "/abs/p", "/abs/p" }, { "rel/$HOME", "rel/$HOME" },
        // White space beyond ASCII's: no-break and ideographic spaces, a line separator.
        { "\u00A0~/a\u3000", "/home/o/a" }, { "\u2028\u00A0", "" }, { "/p\u00A0q", "/p\u00A0q" },
    };
    // A tilde is expanded alone or before a slash or backslash, and later backslashes stay:
    // '~\x\y' gives '/home/o/x\y', while '~bob/x' is left as it is. Paths compare element by
    // element, so a trailing slash left on '/home/o/a/b' would fail.
    for (auto const& c : cases)
        EXPECT_EQ(expand_path(c.text), fs::path(c.expected)) << c.text;
    {
        ScopedEnv slash("HOME", "/");
        EXPECT_EQ(expand_path("~/x"), fs::path("/x"));
    }
    // From here the variables are taken away and given back in steps: with neither set the home is
    // '.', then USERPROFILE alone supplies it, and without LOCALAPPDATA the data folder is built
    // from that home.
    ScopedEnv unset_home("HOME", std::nullopt);
    ScopedEnv unset_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(home_dir(), fs::path("."));
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(home_dir(), fs::path("/profile"));
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(local_app_data_dir(), fs::path("/profile/AppData/Local"));
}

}
}
