#pragma once
// The desktop shell as the rest of the program needs it: one window showing
// our page from the embedded assets, the page's calls handed to the bridge,
// events to the page, window and run-loop events to the application, and the
// main thread. No GTK or WebKit type appears here; the GTK backend lives in
// shell_gtk.cpp and is chosen once, by main.

#include "platform/bridge.h"
#include "platform/invoke.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace quillmere::platform {

// One served file of our own origin.
struct Asset {
    std::string bytes;
    std::string content_type;
    std::optional<std::string> csp_header; // the Content-Security-Policy value, for HTML documents
};

// Where the page's files come from (the embedded asset table). Any thread.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // `path` is the request path ("/", "/src/main.js", ...). nullopt answers 404.
    virtual std::optional<Asset> lookup(std::string_view path) const = 0;
};

// The answer of a further URI scheme (for example `pairing-code`).
struct SchemeAnswer {
    int status { 200 };
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
// Main thread. Given the request path.
using SchemeHandler = std::function<SchemeAnswer(std::string const& path)>;

// The window record, in logical pixels.
struct WindowConfig {
    std::string label { "main" };
    std::string title;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t min_width { 0 };
    std::uint32_t min_height { 0 };
};

// A monitor as the window sees it: scale (physical per logical pixel) and the
// work area (the screen without panels) in physical pixels.
struct MonitorInfo {
    double scale_factor { 1.0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

struct PhysicalSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

enum class WindowEventKind {
    CloseRequested, // the close button, the window manager's close, or the close key (Ctrl+W)
    QuitRequested, // the quit key (Ctrl+Q): the application's quit, as from the tray
    Destroyed,
    FocusGained,
    FocusLost,
    DragEnter,
    DragOver,
    DragDrop,
    DragLeave,
};

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
    std::vector<std::string> paths; // drag events: the files, in the event's order, as UTF-8
    double x { 0 };
    double y { 0 };
};

enum class RunEventKind {
    ExitRequested, // the loop was asked to end (it is not prevented)
    WindowDestroyed, // a window of the application was destroyed
    Exit, // the loop has ended
};

struct ShellOptions {
    WindowConfig window;
    std::string page_path { "/index.html" };
    AssetSource const* assets { nullptr }; // must outlive the shell
    std::map<std::string, SchemeHandler> extra_schemes;
    std::filesystem::path web_data_folder; // persistent web storage, made private
    std::string application_name;
    // The desktop's id for the program: the window's class (X11) and app id
    // (Wayland), which the launcher entry's StartupWMClass names too.
    std::string application_id;
    // The window's icon: its name in the icon theme (the launcher entry's
    // icon) and the pixels shown when the theme has no such icon.
    std::string icon_name;
    std::uint32_t icon_size { 0 };
    std::vector<std::uint8_t> icon_rgba; // icon_size x icon_size, 8 bits per channel
    // The icon as PNG at every size drawn; when given, the window carries
    // them all instead of the one above. The bytes outlive the shell.
    std::vector<std::string_view> icon_pngs;
    // Main thread, once, when the loop has started.
    std::function<void()> on_setup;
    // Main thread, every event of every window.
    std::function<void(WindowEvent const&)> on_window_event;
    // Main thread.
    std::function<void(RunEventKind)> on_run_event;
};

class Shell : public MainThread {
public:
    // Main thread only, unless said otherwise. Window operations act on the
    // one window; `has_window` answers whether a window has that label.
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::expected<void, std::string> show_window() = 0;
    virtual std::expected<void, std::string> hide_window() = 0;
    virtual std::expected<void, std::string> unminimize_window() = 0;
    virtual std::expected<void, std::string> focus_window() = 0;
    virtual std::expected<MonitorInfo, std::string> current_monitor() = 0;
    virtual std::expected<MonitorInfo, std::string> primary_monitor() = 0;
    virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
    virtual std::expected<PhysicalSize, std::string> inner_size() = 0;
    virtual std::expected<void, std::string> set_min_size(PhysicalSize size) = 0;
    virtual std::expected<void, std::string> set_inner_size(PhysicalSize size) = 0;
    virtual std::expected<void, std::string> set_outer_position(std::int32_t x, std::int32_t y) = 0;

    // An information message with one OK button, attached to no window. Does
    // not wait for the owner's answer.
    virtual void show_message_dialog(std::string const& title, std::string const& message) = 0;

    // The page's bridge: attach the command handler to it; emit page events
    // into it (any thread).
    virtual ShellBridge& bridge() = 0;

    // Runs the event loop until `exit`; answers the exit code.
    virtual int run() = 0;
    // Asks the loop to end with `code` (the run-event handler sees
    // ExitRequested first).
    virtual void exit(int code) = 0;

    // The GTK window, for the dialogs that belong to it; none without one.
    virtual GtkWindow* native_window() { return nullptr; }
};

// The GTK window with its WebKit web view. Fails when there is no display or
// the web view cannot be set up.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(ShellOptions options);

}
