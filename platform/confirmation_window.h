#pragma once
// The native confirmation window: one alert titled "Quillmere" showing a
// destructive operation's one-time code, with a single button "Cancel
// request". Main thread only. The toolkit keeps its own copy of the text in
// its label, which we cannot wipe; our copies are wiped by the caller.

#include <functional>
#include <memory>
#include <string_view>

namespace quillmere::platform {

inline constexpr char const* kConfirmationCancelButton = "Cancel request";
inline constexpr char const* kConfirmationCancelledText = "Request cancelled.";

class ConfirmationWindow {
public:
    virtual ~ConfirmationWindow() = default;
    // Puts the window on screen with `message`; `on_cancel` runs on the main
    // thread when the owner presses the button or closes the window. False
    // when no window could be made.
    virtual bool open(std::string_view message, std::function<void()> on_cancel) = 0;
    // Whether the window opened last is on screen.
    virtual bool visible() const = 0;
    // Its text becomes "Request cancelled." and it is taken down.
    virtual void cancel_and_hide() = 0;
};

// The GTK alert.
std::unique_ptr<ConfirmationWindow> make_gtk_confirmation_window();

}
