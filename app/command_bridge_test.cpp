// The handler behind the real shell bridge, as the window and the page host
// use it: the permission set decides first, then the handler answers.

#include "app/command_handler.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "platform/bridge.h"
#include "platform/testing/inline_shell.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace quillmere::app {
namespace {

using common::Json;
using platform::InvokeResult;

// Answers each dialog and notification request at once with a fixed value, so no test waits for a
// real desktop or a person.
struct NoFacilities final : platform::Facilities {
    void open_dialog(Json, platform::Reply reply) override { reply(Json(nullptr)); }
    void notification_permission(platform::Reply reply) override { reply(Json("denied")); }
    void request_notification_permission(platform::Reply reply) override { reply(Json("denied")); }
    void send_notification(Json, platform::Reply reply) override { reply(Json(nullptr)); }
};

struct NoChannel final : platform::PageChannel {
    void deliver(std::string const&, Json const&) override {}
};

class BridgeHandlerTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    // Its initialiser reads `home`, so it must be declared after it. Members are destroyed in
    // reverse order, so the variable is restored before the home goes.
    quillmere::testing::ScopedEnv dir { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    NoFacilities facilities;
    NoChannel channel;
    platform::ShellBridge bridge { facilities, channel };
    platform::testing::InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    std::unique_ptr<platform::InvokeHandler> handler = make_command_handler(CommandHandlerInputs {
        .events = bridge, .main_thread = main_thread, .projection = projection, .drop_scope = drops });

    // The bridge gets a plain pointer. The fixture keeps ownership, and `handler` is declared last
    // because it is built from the members above it.
    void SetUp() override { bridge.set_handler(handler.get()); }

    InvokeResult call(std::string const& key, Json args)
    {
        // The promise is shared because the reply closure holds its own reference to it, whichever
        // thread answers.
        auto promise = std::make_shared<std::promise<InvokeResult>>();
        auto future = promise->get_future();
        bridge.handle(key, std::move(args), "main", true,
                      [promise](InvokeResult result) { promise->set_value(std::move(result)); });
        // Waits at most ten seconds before recording a failure that names the command, since a
        // body may answer from another thread.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << key;
        return future.get();
    }
};

// The "missing required key" texts show that a call got past the permission set and into the
// handler. The ACL texts show a refusal before it, and that names are matched exactly: other
// capitals or a trailing space make another name.
TEST_F(BridgeHandlerTest, CallsFromThePageReachTheHandlerOrAreRefusedFirst)
{
    struct Case {
        std::string key;
        Json args;
        InvokeResult expected;
    };
    Case cases[] = {
        { "desktop_group_members", Json::object(),
          std::unexpected(Json("invalid args `orvikId` for command `desktop_group_members`: command "
                               "desktop_group_members missing required key orvikId")) },
        { "desktop_group_list", Json::object(),
          std::unexpected(Json("invalid args `orvikId` for command `desktop_group_list`: command "
                               "desktop_group_list missing required key orvikId")) },
        { "desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "from the page" } },
          Json { { "status", "ok" } } },
        { "desktop_Group_List", Json::object(),
          std::unexpected(Json("Command desktop_Group_List not allowed by ACL")) },
        { "desktop_group_list ", Json::object(),
          std::unexpected(Json("Command desktop_group_list  not allowed by ACL")) },
    };
    for (auto const& c : cases) {
        auto result = call(c.key, c.args);
        // Compares the whole result, value or error. The double space in the last expected text is
        // the key's own trailing space followed by the sentence's.
        EXPECT_EQ(result, c.expected) << "[" << c.key << "]";
    }
}

}
}
