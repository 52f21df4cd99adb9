/*
 * Drives a ShellBridge through its handle and emit calls, with fakes in place of the desktop, the
 * page and the application's command handler. A call first has to pass the permission check, which
 * looks at the command, the window label and whether the page is local; then it goes to the
 * handler, to the facilities or to the bridge's own listener table. The fakes record what reached
 * them, so a test can check the answer and also that nothing ran behind a refusal. The fixture is
 * built anew for each test and starts with no handler attached and no listeners.
 */
#include "platform/bridge.h"
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quillmere::platform {
namespace {

// Replies before the call returns, which BridgeFixture::call depends on, and keeps the options it
// was given so that a test can see what the bridge passed on.
struct RecordingFacilities final : Facilities {
    std::vector<Json> dialog_options;
    std::vector<Json> notifications;
    // Answers both permission calls; a test changes it between calls to see how the bridge turns
    // the text into its own answer.
    Json permission = "granted";
    void open_dialog(Json options, Reply reply) override
    {
        dialog_options.push_back(options);
        reply(Json("/tmp/picked.txt"));
    }
    void notification_permission(Reply reply) override { reply(permission); }
    void request_notification_permission(Reply reply) override { reply(permission); }
    void send_notification(Json options, Reply reply) override
    {
        notifications.push_back(options);
        reply(Json(nullptr));
    }
};

// Keeps deliveries in order, one entry per deliver call, so that a doubled delivery shows up in
// the size.
struct RecordingChannel final : PageChannel {
    std::vector<std::pair<std::string, Json>> delivered;
    void deliver(std::string const& event, Json const& payload) override { delivered.emplace_back(event, payload); }
};

// Knows one command; answers its arguments back, or fails with an object.
struct EchoHandler final : InvokeHandler {
    // Filled before the command is looked at, so names the handler declines are listed too.
    std::vector<std::string> seen;
    bool invoke(std::string const& command, Json args, Reply reply) override
    {
        seen.push_back(command);
        if (command == "desktop_projection_snapshot") {
            reply(Json { { "echo", args } });
            return true;
        }
        if (command == "desktop_agentd_status") {
            reply(std::unexpected(Json { { "category", "not_running" }, { "message", "down" } }));
            return true;
        }
        // False means the command was not taken, and then reply must stay untouched: the bridge
        // writes the "not found" answer itself, and a second reply would break the count in call.
        return false;
    }
};

struct BridgeFixture : ::testing::Test {
    RecordingFacilities facilities;
    RecordingChannel channel;
    EchoHandler handler;
    // Declared after the two fakes it is given, because members are built in this order and
    // destroyed in reverse.
    ShellBridge bridge { facilities, channel };

    // Makes one call and returns its answer, by default as the local page in "main". The lambda
    // captures locals by reference, so the reply has to come before handle returns. A missing or
    // repeated reply fails the test here, and a missing one becomes the error "no reply" so the
    // caller still has a result to look at.
    InvokeResult call(std::string const& key, Json args = Json::object(), std::string const& label = "main",
                      bool local = true)
    {
        std::optional<InvokeResult> answer;
        int replies = 0;
        bridge.handle(key, std::move(args), label, local, [&](InvokeResult result) {
            ++replies;
            answer = std::move(result);
        });
        EXPECT_EQ(replies, 1) << key;
        return answer.value_or(std::unexpected(Json("no reply")));
    }
};

// The handler is attached first, so its empty list at the end shows that the refusal came before
// dispatch and not from a lack of anyone to ask.
TEST_F(BridgeFixture, RefusesWhatThePermissionSetDoesNotGrantBeforeAnythingRuns)
{
    bridge.set_handler(&handler);
    struct Case {
        std::string key;
        std::string label;
        bool local;
    };
    // The first four rows vary the command, one of them by capital letters alone. The next two use
    // a command that is granted to the local "main" page, once under another label and once from a
    // page that is not local. The last shows that plugin commands are held to the same rule.
    for (auto const& c : std::vector<Case> {
             { "desktop_Group_List", "main", true },
             { "plugin:window|show", "main", true },
             { "plugin:window|set_focus", "main", true },
             { "plugin:event|emit", "main", true },
             { "desktop_projection_snapshot", "other", true },
             { "desktop_projection_snapshot", "main", false },
             { "plugin:dialog|open", "main", false },
         }) {
        auto answer = call(c.key, Json::object(), c.label, c.local);
        ASSERT_FALSE(answer.has_value()) << c.key;
        EXPECT_EQ(answer.error(), Json("Command " + c.key + " not allowed by ACL")) << c.key;
    }
    EXPECT_TRUE(handler.seen.empty());
    EXPECT_TRUE(facilities.dialog_options.empty());
}

// Covers the answers an own command can get: not found without a handler, a value, a failure, and
// not found when the handler declines.
TEST_F(BridgeFixture, OwnCommandsReachTheHandlerAndComeBackUnchanged)
{
    // Before a handler is attached, a permitted name is simply not found.
    auto early = call("desktop_projection_snapshot");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), Json("Command desktop_projection_snapshot not found"));

    bridge.set_handler(&handler);
    auto value = call("desktop_projection_snapshot", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, (Json { { "echo", { { "orvikId", "o1" } } } }));

    // The failure is an object and must arrive with its fields, not flattened into a message text.
    auto failure = call("desktop_agentd_status");
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error(), (Json { { "category", "not_running" }, { "message", "down" } }));

    auto declined = call("desktop_group_list");
    ASSERT_FALSE(declined.has_value());
    EXPECT_EQ(declined.error(), Json("Command desktop_group_list not found"));
    // Two calls named desktop_projection_snapshot were made but one is listed, since the first
    // came before set_handler. The declined desktop_group_list is listed because the handler was
    // asked.
    EXPECT_EQ(handler.seen, (std::vector<std::string> { "desktop_projection_snapshot", "desktop_agentd_status",
                                                        "desktop_group_list" }));
}

TEST_F(BridgeFixture, EventsReachThePageOnlyWhileItListens)
{
    // Nobody listens yet, so this event is dropped and not kept for later: the count of one
    // further down would be two if listening replayed it.
    bridge.emit("desktop-keepalive://changed", Json::object());
    EXPECT_TRUE(channel.delivered.empty());

    auto first = call("plugin:event|listen", Json { { "event", "desktop-keepalive://changed" } });
    auto second = call("plugin:event|listen", Json { { "event", "desktop-keepalive://changed" } });
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Listeners to the same name need ids of their own, or one could not leave without the other.
    EXPECT_NE(*first, *second);

    bridge.emit("desktop-keepalive://changed", Json { { "n", 1 } });
    bridge.emit("notification-activated", Json { { "n", 2 } });
    // Two listeners and two events give one delivery: a name is delivered once however many listen
    // to it, and "notification-activated" has no listener.
    ASSERT_EQ(channel.delivered.size(), 1u);
    EXPECT_EQ(channel.delivered[0].first, "desktop-keepalive://changed");
    EXPECT_EQ(channel.delivered[0].second, (Json { { "n", 1 } }));

    // One of two listeners leaving keeps the name listened; both leaving ends it.
    ASSERT_TRUE(call("plugin:event|unlisten", Json { { "event", "x" }, { "eventId", *first } }).has_value());
    // The id alone decides who leaves: the call above named the event "x", yet it removed a
    // listener of the keepalive event.
    EXPECT_TRUE(bridge.has_listener("desktop-keepalive://changed"));
    ASSERT_TRUE(call("plugin:event|unlisten", Json { { "event", "x" }, { "eventId", *second } }).has_value());
    EXPECT_FALSE(bridge.has_listener("desktop-keepalive://changed"));
    // An id nobody holds (an old page's) is no failure.
    EXPECT_TRUE(call("plugin:event|unlisten", Json { { "eventId", 999 } }).has_value());

    call("plugin:event|listen", Json { { "event", "quillmere://drag-drop" } });
    // Drops the listeners without an unlisten call for their ids.
    bridge.reset_listeners();
    EXPECT_FALSE(bridge.has_listener("quillmere://drag-drop"));
}

TEST_F(BridgeFixture, MalformedListenCallsFailWithoutRegistering)
{
    // In turn: no event name, an empty one, one that is not a string, and arguments that are not
    // an object.
    for (auto const& args : { Json::object(), Json { { "event", "" } }, Json { { "event", 3 } }, Json("x") }) {
        auto answer = call("plugin:event|listen", args);
        EXPECT_FALSE(answer.has_value()) << args.dump();
    }
    // An id must be a number. The text "1" is an error, while a number that nobody holds is
    // accepted.
    EXPECT_FALSE(call("plugin:event|unlisten", Json { { "eventId", "1" } }).has_value());
}

TEST_F(BridgeFixture, FacilityCallsGoToTheFacilities)
{
    // The picker gets the inner "options" object, without the wrapper the page sends around it.
    auto picked = call("plugin:dialog|open", Json { { "options", { { "multiple", true } } } });
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, Json("/tmp/picked.txt"));
    ASSERT_EQ(facilities.dialog_options.size(), 1u);
    EXPECT_EQ(facilities.dialog_options[0], (Json { { "multiple", true } }));

    // The facility answers with a text and this command turns it into a boolean: "granted" gives
    // true, "denied" gives false. request_permission passes the text on as it is. A failed call
    // would become null here and match neither.
    EXPECT_EQ(call("plugin:notification|is_permission_granted").value_or(Json()), Json(true));
    facilities.permission = "denied";
    EXPECT_EQ(call("plugin:notification|is_permission_granted").value_or(Json()), Json(false));
    EXPECT_EQ(call("plugin:notification|request_permission").value_or(Json()), Json("denied"));

    ASSERT_TRUE(call("plugin:notification|notify", Json { { "options", { { "title", "Hi" } } } }).has_value());
    ASSERT_EQ(facilities.notifications.size(), 1u);
    EXPECT_EQ(facilities.notifications[0], (Json { { "title", "Hi" } }));

    // Granted, but not something this shell offers.
    auto batch = call("plugin:notification|batch");
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error(), Json("Command plugin:notification|batch not found"));
}

TEST(ReplyEnvelope, CarriesValueOrFailureUnchanged)
{
    EXPECT_EQ(reply_text(Json { { "a", 1 } }), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(reply_text(Json(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_text(std::unexpected(Json("no"))), R"({"ok":false,"error":"no"})");
    // JSON text that was written beforehand goes into the envelope as the value itself. Were it
    // treated as an ordinary string, the object would arrive quoted and escaped.
    common::JsonTextWriter written;
    written.text("{");
    written.key("rows");
    written.value(Json::array({ 1, "two" }));
    written.text("}");
    EXPECT_EQ(reply_text(std::move(written).finish()), R"({"ok":true,"value":{"rows":[1,"two"]}})");
    // Bytes of any other kind are no prewritten answer.
    EXPECT_EQ(reply_text(Json::binary({ 0x7b, 0x7d })), R"({"ok":true,"value":{"bytes":[123,125],"subtype":null}})");
}

}
}
