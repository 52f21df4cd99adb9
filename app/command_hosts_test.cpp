#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "provision/provision_fixture.h"
#include "common/files.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;

// The AI-program commands through the handler, the managed daemon copy
// being the stand-in.
class HostCommandsTest : public ::testing::Test {
protected:
    // Declared before the harness, so it is built first and torn down last.
    provision::testing::ProvisionHome h;
    app::testing::HandlerHarness shell;

    void SetUp() override { provision::testing::make_standin_variant(h.managed, "0.1.58", "abc123"); }

    InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    // Counts the logged runs whose first argument is "setup-helper". A log that cannot be read
    // counts as zero, and lines that are not JSON are skipped.
    std::size_t helper_runs() const
    {
        auto text = common::read_file(h.control / "log.jsonl");
        std::size_t count = 0;
        if (!text)
            return count;
        std::istringstream lines(*text);
        // "args" has to be a non-empty array before its first element is looked at, so the order
        // of these conditions matters.
        for (std::string line; std::getline(lines, line);)
            if (auto entry = common::parse_json(line); entry && (*entry)["args"].is_array() && !(*entry)["args"].empty()
                && (*entry)["args"][0] == "setup-helper")
                ++count;
        return count;
    }

    // A removal holds the desktop mutation lease.
    void hold_removal_lease() { ASSERT_TRUE(gateway::testing::hold_removal_lease()); }
};

TEST_F(HostCommandsTest, HostIntegrationsArgumentsAndAdmission)
{
    h.script(Json { { "host_fixture",
                      Json { { "probe", Json { { "supported_host_integrations", Json::array({ "alpha" }) } } },
                             { "per_host", Json { { "alpha", Json { { "host_integrations",
                                                                      Json::array({ Json { { "host", "alpha" } } }) } } } } },
                             { "setup", Json { { "alpha", Json { { "host_integrations",
                                                                   Json::array({ Json { { "host", "alpha" } } }) } } } } } } } });
    // Two spaces count as no app at all. With a target given, that is an error and not a plain
    // listing.
    auto blank_with_target
        = call("desktop_host_integrations", Json { { "setUp", "  " }, { "vrqTarget", { { "home", "/h" }, { "profile", "p" } } } });
    ASSERT_FALSE(blank_with_target);
    EXPECT_EQ(blank_with_target.error(), "Choose an app before setting up its installation.");
    EXPECT_EQ(helper_runs(), 0u);

    // This target lacks its "profile". Only the start of the error is compared, which leaves the
    // parser's own wording open.
    auto bad_target = call("desktop_host_integrations", Json { { "setUp", "alpha" }, { "vrqTarget", { { "home", "/h" } } } });
    ASSERT_FALSE(bad_target);
    EXPECT_TRUE(bad_target.error().get<std::string>().starts_with(
        "invalid args `vrqTarget` for command `desktop_host_integrations`: "))
        << bad_target.error().dump();
    EXPECT_EQ(helper_runs(), 0u);

    hold_removal_lease();
    // The plain listing is a read and passes while a removal runs; a set-up
    // is a device change and is refused before any helper run.
    auto listed = call("desktop_host_integrations", Json { { "setUp", "  " }, { "vrqTarget", nullptr } });
    ASSERT_TRUE(listed) << listed.error().dump();
    // The script gives just "host", so the other fields show their defaults: empty strings and
    // false.
    EXPECT_EQ(listed->dump(),
              R"([{"host":"alpha","host_name":"","stage":"","detected":false,"teaching":"","live_attachment":"",)"
              R"("reason_code":"","next_action_kind":"","next_action":"","blocked_detail":""}])");
    // The listing may itself have started the helper, so the refusal is measured against the count
    // after it, not against zero.
    auto runs = helper_runs();
    auto set_up = call("desktop_host_integrations", Json { { "setUp", "alpha" } });
    ASSERT_FALSE(set_up);
    EXPECT_EQ(set_up.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    EXPECT_EQ(helper_runs(), runs);
}

TEST_F(HostCommandsTest, InstallIntoProjectAnswersTheFolderAsAString)
{
    // With "host" left out the error has to mention that argument.
    auto missing = call("desktop_install_into_project", Json { { "projectRoot", "/" } });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().get<std::string>().find("host"), std::string::npos);

    auto none = call("desktop_install_into_project", Json { { "host", "vrq" }, { "projectRoot", "" } });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No folder was chosen");

    auto root = h.home.path().string();
    auto done = call("desktop_install_into_project", Json { { "host", "vrq" }, { "projectRoot", root } });
    ASSERT_TRUE(done) << done.error().dump();
    EXPECT_EQ(*done, Json(root));

    // The scripted failure prints two lines to stderr, "bad host" and "WARN: x". The answer
    // carries the first alone.
    h.script(Json { { "rules", Json::array({ Json { { "cli", Json::array({ "install" }) },
                                                    { "exit_code", 1 },
                                                    { "stderr", "bad host\nWARN: x" } } }) } });
    auto failed = call("desktop_install_into_project", Json { { "host", "vrq" }, { "projectRoot", root } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "bad host");
}

}
}
