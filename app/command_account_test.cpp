// The online account command through the handler, against the stand-in's
// account helper: what the page sends reaches the bridge, and the bridge's
// answers and refusals come back as they are.

#include "app/testing/handler_harness.h"
#include "features/devices/account_bridge.h"
#include "standin/testing/standin_process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;
namespace account = features::devices::official_account;

class AccountCommandTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;

    void SetUp() override
    {
        fs::create_directories(standin::testing::control_dir());
        account::shutdown();
        account::set_helper_locator([] { return std::optional(standin::testing::standin_binary()); });
    }
    void TearDown() override
    {
        account::shutdown();
        account::set_helper_locator(nullptr);
    }

    InvokeResult call(std::string const& operation, Json input)
    {
        return shell.call("desktop_official_account", Json { { "operation", operation }, { "input", std::move(input) } });
    }

    // The operations the helper was asked, in order.
    std::vector<std::string> asked() const
    {
        std::vector<std::string> operations;
        std::ifstream in(standin::testing::control_dir() / "official-account.log");
        for (std::string line; std::getline(in, line);)
            operations.push_back(Json::parse(line).value("operation", ""));
        return operations;
    }
};

TEST_F(AccountCommandTest, TheCommandReachesTheBridgeAndPassesItsAnswersOn)
{
    auto status = call("status", Json::object());
    ASSERT_TRUE(status.has_value()) << status.error().dump();
    EXPECT_EQ((*status)["state"], "signed_out");
    EXPECT_EQ((*status)["password_set"], false);
    EXPECT_EQ((*status)["pending_challenge"], false);
    EXPECT_EQ(asked(), std::vector<std::string> { "status" });

    struct Case {
        char const* operation;
        Json input;
    };
    for (auto const& refused : { Case { "status", Json("status") }, Case { "logout", Json("logout") },
                                 Case { "unknown", Json::object() } }) {
        auto answer = call(refused.operation, refused.input);
        ASSERT_FALSE(answer.has_value()) << refused.operation << " " << answer->dump();
        EXPECT_EQ(answer.error(), account::error("invalid_request")) << refused.operation;
    }
    EXPECT_EQ(asked(), std::vector<std::string> { "status" }) << "a refused input never reaches the helper";
}

}
}
