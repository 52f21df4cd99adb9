#pragma once
// The system clipboard, for the few texts the owner asks us to copy. Only
// ever written, never read: nothing of the owner's clipboard comes back in.

#include <memory>
#include <string_view>

namespace quillmere::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Main thread. Puts `text` on the clipboard; false when nothing was put
    // there (no display to hold it).
    virtual bool write_text(std::string_view text) = 0;
};

// The desktop's clipboard through GTK. The text is served by this process,
// so it stays on offer while the application runs (longer only when the
// desktop has a clipboard manager that keeps it).
std::unique_ptr<Clipboard> make_gtk_clipboard();

}
