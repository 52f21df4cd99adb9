// What the notification layer hands a notification server, read back from
// the fake server on a private session bus.

#include "platform/notifications.h"
#include "tests/notify/notification_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillmere::platform {
namespace {

using quillmere::testing::FakeNotificationBus;

// Posts through the notification layer and compares what reached the fake server, covering
// escaping, replacement, clicks and refused posts. The cases that need a server create a
// FakeNotificationBus first, because it points the session bus address at the private bus; its
// destructor makes the layer forget that server, so the next case starts with its own. Records
// come from a file written by another process, so the tests wait for a count and assert it before
// indexing.
TEST(NotificationServer, BodyIsEscapedForAServerThatReadsMarkupAndCarriesTheAppIdentity)
{
    FakeNotificationBus bus("body,body-markup,actions");
    ASSERT_TRUE(show_notification("Quillmere", "Ana & <b>Bo</b>", "Fish & chips <b>now</b> > later"));
    auto notes = bus.wait_for_records(1);
    ASSERT_EQ(notes.size(), 1u);
    auto const& note = notes[0];
    // The summary is never read as markup; only the body is escaped.
    EXPECT_EQ(note["summary"], "Ana & <b>Bo</b>");
    EXPECT_EQ(note["body"], "Fish &amp; chips &lt;b&gt;now&lt;/b&gt; &gt; later");
    EXPECT_EQ(note["app_icon"], "app.quillmere.desktop");
    EXPECT_EQ(note["hints"]["desktop-entry"], "app.quillmere.desktop");
    EXPECT_EQ(note["app_name"], "Quillmere");
}

// Only the capability list differs in kind from the case above: without "body-markup" the text
// must arrive unescaped, while the desktop-entry hint is still sent.
TEST(NotificationServer, BodyGoesAsItIsToAServerWithoutMarkup)
{
    FakeNotificationBus bus("body,actions");
    ASSERT_TRUE(show_notification("Quillmere", "Title", "Fish & chips <b>now</b>"));
    auto notes = bus.wait_for_records(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["body"], "Fish & chips <b>now</b>");
    EXPECT_EQ(notes[0]["hints"]["desktop-entry"], "app.quillmere.desktop");
}

TEST(NotificationServer, APostUnderTheSameKeyReplacesTheOneOnScreenAndAClickRunsItsAction)
{
    FakeNotificationBus bus;
    // Atomic because the test thread only sleeps while it waits for the click, so the handler has
    // to run on another thread.
    std::atomic<int> clicked_first { 0 };
    std::atomic<int> clicked_second { 0 };
    ActionableNotification first { "app.quillmere.desktop.chat-a1", "Ana", "", "Hello & bye",
                                   [&] { ++clicked_first; } };
    ASSERT_TRUE(post_actionable_notification("Quillmere", first));
    ActionableNotification second { "app.quillmere.desktop.chat-a1", "Ana", "Team", "Second",
                                    [&] { ++clicked_second; } };
    ASSERT_TRUE(post_actionable_notification("Quillmere", second));
    ActionableNotification other { "app.quillmere.desktop.1.0", "Bo", "", "Other", [] {} };
    ASSERT_TRUE(post_actionable_notification("Quillmere", other));

    auto notes = bus.wait_for_records(3);
    ASSERT_EQ(notes.size(), 3u);
    // The second took the first one's place; the other stands beside it.
    EXPECT_EQ(notes[1]["replaces_id"], notes[0]["id"]);
    // replaces_id is what the client asked for and id is what the server granted. They agree only
    // if the first notification was still up when the second came: the ids run 1, 1, 2.
    EXPECT_EQ(notes[1]["id"], notes[0]["id"]);
    EXPECT_NE(notes[2]["id"], notes[0]["id"]);
    EXPECT_EQ(notes[2]["replaces_id"], 0);
    // The subtitle is the body's first line; the click is the default action.
    EXPECT_EQ(notes[0]["body"], "Hello &amp; bye");
    EXPECT_EQ(notes[1]["body"], "Team\nSecond");
    EXPECT_EQ(notes[1]["actions"], (common::Json::array({ "default", "Open" })));
    EXPECT_EQ(notes[1]["hints"]["desktop-entry"], "app.quillmere.desktop");

    ASSERT_TRUE(bus.invoke(notes[1]["id"].get<std::uint32_t>(), "default"));
    // invoke returns once the server has answered the control call, but the signal may still be on
    // its way to this process. The wait lasts up to 250 times 20 ms, about 5 s.
    for (int i = 0; i < 250 && clicked_second == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(clicked_second, 1);
    // Both posts share one id, so this shows that the replacement's handler took over from the
    // first one's.
    EXPECT_EQ(clicked_first, 0);
}

TEST(NotificationServer, APostNoLongerWantedIsNotSentAndNoServerAnswersFalse)
{
    {
        FakeNotificationBus bus;
        ActionableNotification note { "app.quillmere.desktop.k", "T", "", "B", [] {} };
        // The last argument is asked whether the post is still wanted; answering false must stop
        // it.
        EXPECT_FALSE(post_actionable_notification("Quillmere", note, [] { return false; }));
        // Shows that the false above came from the callback and not from a server that could not
        // be reached.
        EXPECT_TRUE(notification_server_answers("Quillmere"));
        // There is no record to wait for, so a stray post gets 200 ms to show up before the file
        // is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(bus.records().empty());
    }
}

TEST(NotificationServer, NoServerOnTheBusIsNoPermission)
{
    // No socket exists at this path, so connecting fails. The answer must then be false or
    // "denied" in all three calls.
    quillmere::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-bus");
    EXPECT_FALSE(notification_server_answers("Quillmere", std::chrono::seconds(5)));
    EXPECT_EQ(notification_permission_state("Quillmere"), "denied");
    ActionableNotification note { "app.quillmere.desktop.k", "T", "", "B", [] {} };
    EXPECT_FALSE(post_actionable_notification("Quillmere", note));
}

TEST(NotificationServer, BodyEscapingTable)
{
    // Calls the escaping function directly, without a bus. The body is plain text, so an ampersand
    // that already starts an entity is escaped again. The row with tags also guards the order of
    // replacement: escaping the ampersand after the angle brackets would spoil the entities just
    // made.
    struct Case {
        char const* body;
        bool markup;
        char const* sent;
    } const cases[] = {
        { "", true, "" },
        { "plain words", true, "plain words" },
        { "a&b", true, "a&amp;b" },
        { "&amp;", true, "&amp;amp;" },
        { "<i>x</i>", true, "&lt;i&gt;x&lt;/i&gt;" },
        { "quotes \" ' stay", true, "quotes \" ' stay" },
        { "a&b<c>", false, "a&b<c>" },
    };
    // The body is printed on failure to tell which row broke.
    for (auto const& c : cases)
        EXPECT_EQ(notification_body_text(c.body, c.markup), c.sent) << c.body;
}

}
}
