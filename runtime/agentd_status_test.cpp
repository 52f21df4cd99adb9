#include "runtime/agentd_status.h"
#include "runtime/agentd_locator.h"
#include "runtime/runtime_commands.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quillmere::runtime::agentd_locator {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;
using standin::testing::standin_binary;
using standin::testing::write_script;

class StatusTest : public ::testing::Test {
protected:
    TempHome m_home;
    ScopedEnv m_desktop { "QUILLMERE_DESKTOP_AGENTD_BIN", standin_binary().string() };
    ScopedEnv m_shared { "QUILLMERE_AGENTD_BIN", std::nullopt };
    ScopedEnv m_required { "QUILLMERE_DESKTOP_REQUIRED_AGENTD_VERSION", std::nullopt };
};

// 0.1.4 against the default 0.1.35 is the pair that a text comparison would order wrongly.
TEST_F(StatusTest, OldDaemonNeedsRepair)
{
    write_script({ { "version", "quillmere-agentd 0.1.4 (abc)" } });
    auto answer = runtime::desktop_agentd_status();
    Json expected = { { "state", "version_too_old" }, { "path", standin_binary().string() }, { "version", "0.1.4" },
                      { "required_version", "0.1.35" }, { "service_state", "installed" }, { "repair_available", true } };
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(answer.dump(), expected.dump());
}

TEST_F(StatusTest, VersionReadings)
{
    // An unset `required` means the default 0.1.35 applies. "(0.1.99)" and "0.1" hold no
    // version-shaped token, hence "error" with an empty version, there being no install record to
    // fall back on. A required "0.2" counts as 0.2.0, so 0.1.99 is too old. The requirement of
    // three spaces counts as unset.
    struct Case {
        char const* output;
        std::optional<std::string> required;
        char const* state;
        char const* version;
    } cases[] = {
        { "v0.1.40-beta.1", std::nullopt, "ready", "0.1.40-beta.1" },
        { "quillmere-agentd 0.1.35 (rev 9f2c)", std::nullopt, "ready", "0.1.35" },
        { "quillmere-agentd (0.1.99)", std::nullopt, "error", "" },
        { "quillmere-agentd 0.1", std::nullopt, "error", "" },
        { "quillmere-agentd 0.1.99", "0.2", "version_too_old", "0.1.99" },
        { "quillmere-agentd 0.1.4", "   ", "version_too_old", "0.1.4" },
    };
    for (auto const& c : cases) {
        // Lives for one turn of the loop, so each case starts again from the fixture's unset
        // variable.
        ScopedEnv required("QUILLMERE_DESKTOP_REQUIRED_AGENTD_VERSION", c.required);
        write_script({ { "version", c.output } });
        auto answer = status();
        EXPECT_EQ(answer["state"], c.state) << c.output;
        EXPECT_EQ(answer["version"], c.version) << c.output;
        // In this table a requirement that starts with a space is the blank one, for which the
        // default must be reported. Otherwise the text comes back unchanged, "0.2" and not
        // "0.2.0".
        EXPECT_EQ(answer["required_version"], c.required && !std::string(*c.required).starts_with(" ") ? *c.required : "0.1.35");
        EXPECT_EQ(answer["service_state"], std::string(c.version).empty() ? "unknown" : "installed") << c.output;
    }
}

TEST_F(StatusTest, FailingDaemonFallsBackToTheRecordedVersion)
{
    write_script({ { "rules", { Json { { "cli", { "--version" } }, { "exit_code", 1 }, { "stdout", "quillmere-agentd 9.9.9" } } } } });
    auto record = m_home.path() / ".quillmere" / "installed-via-quillmere.json";
    std::filesystem::create_directories(record.parent_path());
    // The temporary stream closes at the end of this statement, so the record is fully written
    // before status() reads it.
    std::ofstream(record) << R"({"format_version":1,"entries":[{"category":"binary","component":"agentd","path":"/x","version":"0.1.30"}]})";
    auto answer = status();
    EXPECT_EQ(answer["state"], "error");
    EXPECT_EQ(answer["service_state"], "unknown");
    EXPECT_EQ(answer["version"], "0.1.30");
    // Repair is offered because the state is "error" and the path came from the override, not from
    // the fallback.
    EXPECT_EQ(answer["repair_available"], true);
}

TEST_F(StatusTest, NothingFound)
{
    ScopedEnv desktop("QUILLMERE_DESKTOP_AGENTD_BIN", std::nullopt);
    // The folder is never created, so a search of PATH finds nothing and the bare program name
    // remains.
    ScopedEnv path("PATH", (m_home.path() / "empty-bin").string());
    auto answer = status();
    EXPECT_EQ(answer["state"], "missing");
    EXPECT_EQ(answer["path"], "quillmere-agentd");
    EXPECT_EQ(answer["repair_available"], false);
    auto entry = runtime::desktop_agentd_entrypoint();
    // The fallback name is not absolute, so the entry point hands out a null path, while status()
    // above still shows the name it tried.
    EXPECT_EQ(entry.dump(), R"({"schema":"quillmere.desktop-agentd-entrypoint.v1","agentd":{"path":null,"source":"path_fallback","state":"not_absolute"},"shell_kind":"posix"})");
}

TEST_F(StatusTest, EntryPointStates)
{
    auto folder = m_home.path() / "a-folder";
    auto plain = m_home.path() / "plain-file";
    auto link = m_home.path() / "link-to-daemon";
    std::filesystem::create_directories(folder);
    std::ofstream(plain) << "x";
    ::chmod(plain.c_str(), 0644);
    // The link is there to show that the check follows it to the executable and still reports the
    // link's own path.
    std::filesystem::create_symlink(standin_binary(), link);
    auto shared = m_home.path() / "shared-daemon";
    // Mode 0777 sets the execute bits but also lets group and others write, so this file must end
    // as "not_executable" in spite of its bits.
    std::ofstream(shared) << "#!/bin/sh\n";
    ::chmod(shared.c_str(), 0777);
    // A folder exists but is not a regular file and so counts as "missing". The path below a
    // regular file cannot be looked up at all and gives "unreadable", unlike the absent one, which
    // gives "missing".
    struct Case {
        std::string path;
        char const* state;
    } cases[] = {
        { folder.string(), "missing" },
        { plain.string(), "not_executable" },
        { link.string(), "verified" },
        { (m_home.path() / "absent").string(), "missing" },
        { (plain / "below-a-file").string(), "unreadable" },
        { shared.string(), "not_executable" },
    };
    for (auto const& c : cases) {
        ScopedEnv desktop("QUILLMERE_DESKTOP_AGENTD_BIN", c.path);
        auto answer = agentd_entrypoint();
        EXPECT_EQ(answer["agentd"]["state"], c.state) << c.path;
        // Holds for the failing states too: an absolute path is echoed even when nothing is there.
        EXPECT_EQ(answer["agentd"]["path"], c.path);
        EXPECT_EQ(answer["agentd"]["source"], "env_override");
    }
}

TEST_F(StatusTest, StalledVersionRunIsBounded)
{
    write_script({ { "rules", { Json { { "cli", { "--version" } }, { "stall", true } } } } });
    auto started = std::chrono::steady_clock::now();
    // The run is limited to 300 ms. The five-second bound below is loose on purpose, so a slow
    // machine does not fail the test while an unbounded wait still does.
    auto answer = status(AgentdRunLimits { std::chrono::milliseconds(300) });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A stall must read as "error": the program exists, so "missing" would be wrong.
    EXPECT_EQ(answer["state"], "error");
}

TEST(VersionText, TokensAndTriplets)
{
    struct Token {
        char const* text;
        std::optional<std::string> version;
    } tokens[] = {
        { "quillmere-agentd 0.1.35 (abc)", "0.1.35" }, { "vvv1.2.3", "1.2.3" }, { "1.2.3.4", "1.2.3.4" },
        { "1.2.3,", std::nullopt }, { "Version: 2.0.1+build", std::nullopt }, { "Version: 2.0.1-build.7", "2.0.1-build.7" }, { "1.2", std::nullopt }, { "V1.2.3", std::nullopt },
        { "noise\n0.4.0-rc1\n", "0.4.0-rc1" },
    };
    for (auto const& t : tokens)
        EXPECT_EQ(version_in_output(t.text), t.version) << t.text;

    // The triplet reader is more lenient than the token search: a piece it cannot read becomes 0
    // and missing pieces are 0. So "v1.2.3" gives 0, 2, 3 because the v is not stripped here, a
    // leading plus is accepted, and a number too large for 64 bits also becomes 0.
    struct Triplet {
        char const* text;
        std::array<std::uint64_t, 3> value;
    } triplets[] = {
        { "0.1.4", { 0, 1, 4 } }, { "0.1.35", { 0, 1, 35 } }, { "0.2", { 0, 2, 0 } }, { "0.1.40-beta.1", { 0, 1, 40 } },
        { "v1.2.3", { 0, 2, 3 } }, { "+1.+2.x", { 1, 2, 0 } }, { "99999999999999999999.1.1", { 0, 1, 1 } }, { "", { 0, 0, 0 } },
    };
    for (auto const& t : triplets)
        EXPECT_EQ(version_triplet(t.text), t.value) << t.text;
    // Arrays compare element by element: the first two are equal, then 4 is less than 35.
    EXPECT_LT(version_triplet("0.1.4"), version_triplet("0.1.35"));
}

}
}
