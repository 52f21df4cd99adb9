// What the notification layer hands a notification server, read back from
// the fake server on a private session bus.

#include "platform/notifications.h"
#include "tests/notify/notification_bus.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

using testing::FakeNotificationBus;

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

TEST(NotificationServer, BodyGoesAsItIsToAServerWithoutMarkup)
{
    FakeNotificationBus bus("body,actions");
    ASSERT_TRUE(show_notification("Quillmere", "Title", "Fish & chips <b>now</b>"));
    auto notes = bus.wait_for_records(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["body"], "Fish & chips <b>now</b>");
    EXPECT_EQ(notes[0]["hints"]["desktop-entry"], "app.quillmere.desktop");
}

TEST(NotificationServer, BodyEscapingTable)
{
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
    for (auto const& c : cases)
        EXPECT_EQ(notification_body_text(c.body, c.markup), c.sent) << c.body;
}

}
}
