/*
 * Puts text on the desktop's CLIPBOARD selection through GTK, and answers false when there is no
 * display or clipboard to take it.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

namespace quillmere::platform {

namespace {

class ClipboardGtk final : public Clipboard {
public:
    bool write_text(std::string_view text) override
    {
        // Without a display GTK would abort on the default clipboard.
        auto* display = gdk_display_get_default();
        if (!display)
            return false;
        auto* board = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        if (!board)
            return false;
        // The length goes along because a string_view need not end in NUL.
        gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
        return true;
    }
};

}

std::unique_ptr<Clipboard> make_gtk_clipboard()
{
    return std::make_unique<ClipboardGtk>();
}

}
