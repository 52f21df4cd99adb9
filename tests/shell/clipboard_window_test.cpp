// The desktop clipboard as the pairing code's copy uses it: what it puts
// there is what a paste on the same display gives. Runs its own Xvfb display.

#include "common/testing/temp_home.h"
#include "platform/clipboard.h"
#include "tests/shell/xvfb_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace quillmere::platform {
namespace {

TEST(ClipboardWindow, AWrittenTextIsWhatAPasteGives)
{
    auto display = testing::PrivateDisplay::start();
    ASSERT_TRUE(display.has_value()) << display.error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    auto clipboard = make_gtk_clipboard();
    std::string const offer = "quillmere-setup:v1:é-offer";
    ASSERT_TRUE(clipboard->write_text(offer));
    auto* board = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    gchar* pasted = gtk_clipboard_wait_for_text(board);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(std::string(pasted), offer);
    g_free(pasted);

    ASSERT_TRUE(clipboard->write_text("second"));
    pasted = gtk_clipboard_wait_for_text(board);
    ASSERT_NE(pasted, nullptr);
    EXPECT_STREQ(pasted, "second");
    g_free(pasted);
}

}
}
