/*
 * Runs a table of key presses through shell_key_for and compares each answer with the expected
 * ShellKey. The answer depends on the press alone, so rows share no state and their order does not
 * matter.
 */
#include "platform/shell_keys.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

struct Case {
    char const* name;
    KeyPress press;
    ShellKey expected;
};

TEST(ShellKeys, EachKeyGoesWhereTheWindowSends)
{
    // KeyPress is filled by position: keyval, control, shift, alt, super, with omitted flags
    // false, so reordering its fields would change what the rows mean. Caps Lock is an upper-case
    // keyval without shift: GDK_KEY_Q with control is lowered to q and quits, while adding shift
    // sends it to the page.
    Case const cases[] = {
        { "F5", { GDK_KEY_F5 }, ShellKey::Swallowed },
        { "Shift+F5", { GDK_KEY_F5, false, true }, ShellKey::Swallowed },
        { "Ctrl+F5", { GDK_KEY_F5, true }, ShellKey::Swallowed },
        { "Ctrl+R", { GDK_KEY_r, true }, ShellKey::Swallowed },
        { "Ctrl+Shift+R (upper case)", { GDK_KEY_R, true, true }, ShellKey::Swallowed },
        { "the Reload key", { GDK_KEY_Reload }, ShellKey::Swallowed },
        { "the Refresh key", { GDK_KEY_Refresh }, ShellKey::Swallowed },
        { "Ctrl+Q", { GDK_KEY_q, true }, ShellKey::Quit },
        { "Ctrl+Q with Caps Lock", { GDK_KEY_Q, true }, ShellKey::Quit },
        { "Ctrl+W", { GDK_KEY_w, true }, ShellKey::CloseWindow },
        { "Ctrl+Shift+Q", { GDK_KEY_Q, true, true }, ShellKey::ToPage },
        { "Ctrl+Shift+W", { GDK_KEY_W, true, true }, ShellKey::ToPage },
        { "Ctrl+Alt+W", { GDK_KEY_w, true, false, true }, ShellKey::ToPage },
        { "Super+Q", { GDK_KEY_q, false, false, false, true }, ShellKey::ToPage },
        { "Alt+F5", { GDK_KEY_F5, false, false, true }, ShellKey::ToPage },
        { "q typed", { GDK_KEY_q }, ShellKey::ToPage },
        { "r typed", { GDK_KEY_r }, ShellKey::ToPage },
        { "Ctrl+C", { GDK_KEY_c, true }, ShellKey::ToPage },
        { "Ctrl+V", { GDK_KEY_v, true }, ShellKey::ToPage },
        { "Enter", { GDK_KEY_Return }, ShellKey::ToPage },
        { "Ctrl+K", { GDK_KEY_k, true }, ShellKey::ToPage },
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row by name.
    for (auto const& c : cases)
        EXPECT_EQ(shell_key_for(c.press), c.expected) << c.name;
}

}
}
