#pragma once
// The window's own keys, decided before the web view sees them: the web
// engine's reload keys do nothing (a reload would throw the owner out of
// where they are), the quit key quits as the tray's Quit does, the close key
// closes the window as its close button does. Every other key goes to the
// page.

namespace quillmere::platform {

enum class ShellKey {
    ToPage, // the page handles it
    Swallowed, // nobody handles it
    Quit, // quit the application
    CloseWindow, // close the window (to the tray)
};

struct KeyPress {
    unsigned keyval { 0 }; // a GDK key value, as pressed (any case)
    bool control { false };
    bool shift { false };
    bool alt { false };
    bool super { false }; // the Super or Meta key
};

ShellKey shell_key_for(KeyPress const& press);

}
