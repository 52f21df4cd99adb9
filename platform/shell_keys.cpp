#include "platform/shell_keys.h"

#include <gdk/gdk.h>

namespace quillmere::platform {

ShellKey shell_key_for(KeyPress const& press)
{
    unsigned key = gdk_keyval_to_lower(press.keyval);
    bool other_modifier = press.alt || press.super;

    // The reload keys of the web engine and of browsers, in every variant
    // that means "reload" or "reload bypassing the cache".
    if (key == GDK_KEY_Reload || key == GDK_KEY_Refresh)
        return ShellKey::Swallowed;
    if (key == GDK_KEY_F5 && !other_modifier)
        return ShellKey::Swallowed;
    if (key == GDK_KEY_r && press.control && !other_modifier)
        return ShellKey::Swallowed;

    if (!press.control || press.shift || other_modifier)
        return ShellKey::ToPage;
    if (key == GDK_KEY_q)
        return ShellKey::Quit;
    if (key == GDK_KEY_w)
        return ShellKey::CloseWindow;
    return ShellKey::ToPage;
}

}
