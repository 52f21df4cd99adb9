#pragma once
// The desktop's colour preference: the freedesktop appearance setting
// ("org.freedesktop.appearance" "color-scheme"), read through the settings
// portal on the session bus and followed through its change signal, and
// handed to GTK's dark preference, which the web view follows for the
// page's `prefers-color-scheme`.

#include <functional>
#include <memory>

namespace quillmere::platform {

// The setting's values: 0 no preference, 1 prefer dark, 2 prefer light.
enum class ColorScheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

// Follows the setting while it lives: reads it once, then takes every
// change the portal announces. `changed` runs on the thread-default main
// context of the thread that made the follower, once with the value read
// and once per change; never when no portal answers, so a desktop without
// one keeps its own theme. Nothing here blocks on the bus.
class ColorSchemeFollower {
public:
    virtual ~ColorSchemeFollower() = default;
};
std::unique_ptr<ColorSchemeFollower> follow_color_scheme(std::function<void(ColorScheme)> changed);

// GTK's dark preference for `scheme`: dark for "prefer dark", light for
// "prefer light", and for "no preference" the preference GTK had before the
// first call (its own settings). GTK must be started.
void apply_color_scheme_to_gtk(ColorScheme scheme);

}
