#include "provision/install_into_project.h"
#include "provision/provision_fixture.h"
#include "common/files.h"

#include <gtest/gtest.h>
#include <sstream>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The argument vectors of the stand-in's `install` runs.
std::vector<Json> install_runs(testing::ProvisionHome const& h)
{
    std::vector<Json> out;
    auto text = common::read_file(h.control / "log.jsonl");
    if (!text)
        return out;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (auto entry = common::parse_json(line); entry && entry->contains("args") && !(*entry)["args"].empty()
            && (*entry)["args"][0] == "install")
            out.push_back((*entry)["args"]);
    return out;
}

TEST(InstallIntoProject, FolderAndHostChecksComeBeforeAnyRun)
{
    testing::ProvisionHome h;
    testing::make_standin_variant(h.managed, "0.1.58", "abc123");
    auto project = h.home.path() / "project";
    fs::create_directories(project);
    testing::write_bytes(h.home.path() / "plain-file", "x");
    fs::create_directory_symlink(project, h.home.path() / "linked");
    struct Case {
        std::string host, root, error;
    };
    std::vector<Case> cases = {
        { "vrq", "", "No folder was chosen" },
        { "vrq", "   ", "Choose a folder from the picker" },
        { "vrq", "project", "Choose a folder from the picker" },
        { "vrq", (h.home.path() / "missing").string(), "That folder could not be opened" },
        { "vrq", (h.home.path() / "plain-file").string(), "That folder could not be opened" },
        { "--help", project.string(), "Choose an app before setting it up." },
        { "-x", project.string(), "Choose an app before setting it up." },
    };
    for (auto const& c : cases) {
        auto result = install_into_project(c.host, c.root);
        ASSERT_FALSE(result) << "host '" << c.host << "' root '" << c.root << "'";
        EXPECT_EQ(result.error(), c.error) << "host '" << c.host << "' root '" << c.root << "'";
    }
    EXPECT_TRUE(install_runs(h).empty());

    // A link to a folder is a folder; the daemon gets five arguments.
    auto linked = (h.home.path() / "linked").string();
    auto done = install_into_project("vrq", linked);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, linked);
    auto runs = install_runs(h);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], Json::array({ "install", "--host", "vrq", "--project-root", linked }));

    // An empty host is passed on as an empty argument, for the daemon to judge.
    auto empty_host = install_into_project("", linked);
    ASSERT_TRUE(empty_host) << empty_host.error();
    runs = install_runs(h);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], Json::array({ "install", "--host", "", "--project-root", linked }));
}

TEST(InstallIntoProject, NoManagedCopyEvenWithAnOverride)
{
    testing::ProvisionHome h;
    quillmere::testing::ScopedEnv override_bin("QUILLMERE_DESKTOP_AGENTD_BIN",
                                               (quillmere::testing::bin_dir() / "quillmere-agentd").string());
    auto result = install_into_project("vrq", h.home.path().string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Quillmere is not installed on this device yet");
}

TEST(InstallIntoProject, DaemonOutcomeBecomesOneSentence)
{
    struct Case {
        char const* name;
        int exit_code;
        std::string err;
        std::optional<std::string> error; // none: success
    };
    std::vector<Case> cases = {
        { "reason before warnings", 1, "bad host\nWARN: x", "bad host" },
        { "last meaningful line", 3, "first\n  second reason  \n\nWARN: a\n   \n", "second reason" },
        { "only warnings", 1, "WARN: a\nWARN: b\n", "Quillmere could not add its notes to that folder" },
        { "silent failure", 1, "", "Quillmere could not add its notes to that folder" },
        { "success with warnings", 0, "WARN: careful\n", std::nullopt },
    };
    for (auto const& c : cases) {
        testing::ProvisionHome h;
        testing::make_standin_variant(h.managed, "0.1.58", "abc123");
        h.script(Json { { "rules", Json::array({ Json { { "cli", Json::array({ "install" }) },
                                                        { "exit_code", c.exit_code },
                                                        { "stderr", c.err } } }) } });
        auto root = h.home.path().string();
        auto result = install_into_project("vrq", root);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, root) << c.name;
        }
    }
}

TEST(InstallIntoProject, FailureTextSkipsWarningsAndReplacesBadBytes)
{
    EXPECT_EQ(install_failure_text("bad \xff host\r\nWARN: y\r\n"), "bad \xef\xbf\xbd host");
    EXPECT_EQ(install_failure_text("\n\n"), "Quillmere could not add its notes to that folder");
    EXPECT_EQ(install_failure_text("  WARN:x\nreason"), "reason");
}

}
}
