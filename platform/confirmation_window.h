#pragma once
// The native confirmation window: one non-modal alert showing a destructive
// operation's one-time code, with a single button. Main thread only; the
// main loop goes on while it is up.
//
// The toolkit keeps its own copies of the texts it shows (the labels and
// their layouts) and frees them without wiping; our copies are wiped by the
// caller, and withdrawing replaces the shown text by "Request cancelled."
// before the window goes.

#include <functional>
#include <memory>
#include <string_view>

namespace quillmere::platform {

inline constexpr char const* kConfirmationCancelledText = "Request cancelled.";

struct ConfirmationAlert {
    std::string_view title;
    std::string_view message;
    std::string_view informative;
    std::string_view button;
};

class ConfirmationWindow {
public:
    virtual ~ConfirmationWindow() = default;
    // Builds the alert, centres it and brings it to the front without a
    // modal loop. `should_close` answers a request to close the window (the
    // window manager's close): true lets it close. `cancel_request` runs for
    // the button. False when no window could be made.
    virtual bool open(ConfirmationAlert const& alert, std::function<bool()> should_close,
                      std::function<void()> cancel_request)
        = 0;
    // Whether the window opened last is on screen.
    virtual bool visible() const = 0;
    // Takes the window off the screen; it can still be withdrawn.
    virtual void order_out() = 0;
    // Its informative text becomes "Request cancelled.", it is taken off the
    // screen and released.
    virtual void withdraw() = 0;
};

// The GTK alert.
std::unique_ptr<ConfirmationWindow> make_gtk_confirmation_window();

}
