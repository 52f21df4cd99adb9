#pragma once
// The tray icon with its menu (a status-notifier indicator). Built on the
// main thread; menu activations arrive on the main thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TrayIcon {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgba; // 8 bits per channel, rows top to bottom
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::optional<TrayIcon> icon; // none: a tray without an icon
    // A one-colour SVG the panel recolours to its own text colour (the
    // desktop's "symbolic" icon); when given, the tray shows it in place of
    // `icon`, which stays the fallback of hosts that cannot draw SVG.
    std::string symbolic_svg;
    // What a screen reader says for the icon.
    std::string description;
    // The indicator reads its icon from a file: it is written here, in a
    // private folder of its own.
    std::filesystem::path icon_folder;
    std::vector<TrayMenuItem> items;
    std::function<void(std::string const& id)> on_menu;
};

class Tray {
public:
    virtual ~Tray() = default;
};

// Main thread. The tray lives as long as the returned object.
std::expected<std::unique_ptr<Tray>, std::string> make_tray(TrayOptions options);

}
