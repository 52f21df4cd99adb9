/*
 * Checks the scrub against the real process environment, the table of names it works from, and the
 * wording of the report. Scoped variables set up each case, so the scrub sees a known environment
 * whatever the test run was started with.
 */
#include "app/host_session.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace quillmere::app {
namespace {

using Names = std::vector<std::string>;

TEST(HostSessionScrub, RemovesWhatIsSetAndReportsItInTableOrder)
{
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::string>> set;
        Names expected;
    };
    // The variables are set in an order other than the table's where there are two, so the
    // expected list shows that the answer follows the table. CODEX_THREAD_ID is set before
    // CLAUDECODE, for example, and comes out after it.
    for (auto const& c : std::vector<Case> {
             { "nothing set", {}, {} },
             { "empty value counts", { { "CURSOR_AGENT", "" } }, { "CURSOR_AGENT" } },
             { "set out of order", { { "CODEX_THREAD_ID", "x" }, { "CLAUDECODE", "" } },
               { "CLAUDECODE", "CODEX_THREAD_ID" } },
             { "first and last", { { "WORKBUDDY_CONFIG_DIR", "/w" }, { "QUILLMERE_HOST_KIND", "codex" } },
               { "QUILLMERE_HOST_KIND", "WORKBUDDY_CONFIG_DIR" } },
             { "look-alikes stay", { { "CLAUDECODE_X", "1" }, { "claudecode", "1" }, { "QUILLMERE_SESSION_ID", "s" } },
               { "QUILLMERE_SESSION_ID" } },
         }) {
        quillmere::testing::TempHome home;
        std::vector<std::unique_ptr<quillmere::testing::ScopedEnv>> env;
        // Unsets the whole table first; otherwise a test run started from such a session would
        // find its own variables in the answer.
        for (auto name : kHostSessionVariables)
            env.push_back(std::make_unique<quillmere::testing::ScopedEnv>(std::string(name), std::nullopt));
        for (auto const& [name, value] : c.set)
            env.push_back(std::make_unique<quillmere::testing::ScopedEnv>(name, value));

        EXPECT_EQ(scrub_inherited_host_session_env(), c.expected) << c.name;
        for (auto name : kHostSessionVariables) {
            EXPECT_EQ(std::getenv(std::string(name).c_str()), nullptr) << c.name << ": " << name;
        }
        for (auto const& [name, value] : c.set) {
            // These two differ from a table name by a suffix or by case alone and must survive.
            // QUILLMERE_SESSION_ID, set in the same case, is in the table and is removed.
            if (name == "CLAUDECODE_X" || name == "claudecode") {
                EXPECT_NE(std::getenv(name.c_str()), nullptr) << c.name << ": " << name;
            }
        }
        // A second scrub finds nothing left.
        EXPECT_TRUE(scrub_inherited_host_session_env().empty()) << c.name;
    }
}

TEST(HostSessionScrub, TheTableHoldsFifteenDistinctNames)
{
    std::set<std::string_view> distinct(kHostSessionVariables.begin(), kHostSessionVariables.end());
    EXPECT_EQ(distinct.size(), 15u);
    // The scrub answers in table order, so moving a name would change the report; three positions
    // are pinned here.
    EXPECT_EQ(kHostSessionVariables.front(), "QUILLMERE_HOST_KIND");
    EXPECT_EQ(kHostSessionVariables[6], "CODEX_THREAD_ID");
    EXPECT_EQ(kHostSessionVariables.back(), "WORKBUDDY_CONFIG_DIR");
}

TEST(HostSessionReport, NamesTheClearedVariables)
{
    EXPECT_EQ(host_session_report({}), "");
    EXPECT_EQ(host_session_report({ "CLAUDECODE", "CODEX_THREAD_ID" }),
              "launched with AI session markers; cleared 2 (CLAUDECODE, CODEX_THREAD_ID)");
    EXPECT_EQ(host_session_report({ "CURSOR_AGENT" }), "launched with AI session markers; cleared 1 (CURSOR_AGENT)");
}

}
}
