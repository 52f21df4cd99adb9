// Whole on purpose: one class, and every member reaches the same window, web view and signals.
// The desktop shell on GTK 3 and WebKitGTK 4.1: one window with one web
// view showing our page from the `quillmere` scheme, the page's calls through
// a script message handler with reply, events through evaluated dispatch
// calls, native file drops reported as page and window events.

#include "platform/shell.h"

#include "common/files.h"
#include "common/pools.h"
#include "common/text.h"
#include "platform/appearance.h"
#include "platform/dialogs.h"
#include "platform/input_order.h"
#include "platform/notifications.h"
#include "platform/shell_drag.h"
#include "platform/shell_keys.h"
#include "platform/shell_api_script.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <glib-unix.h>
#include <limits>
#include <cstdio>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

namespace quillmere::platform {

namespace {

constexpr char const* kOwnScheme = "quillmere";
constexpr char const* kOwnOrigin = "quillmere://localhost";
constexpr char const* kNoBufferProbe = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr char const* kMessageChannel = "quillmere";
constexpr char const* kUriListTarget = "text/uri-list";
constexpr char const* kKeyMarkChannel = "quillmereKeyMark";
// The key sent behind typed keys as a mark: F35 with Shift, Control, Alt and
// Meta all held, a key no keyboard sends, which the page sees as an
// unidentified key with all four modifiers.
constexpr guint kKeyMark = GDK_KEY_F35;
constexpr guint kKeyMarkState = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_META_MASK;
// A page that answers handles a burst of typed keys in well under this, even
// on a loaded machine; past it, with no mark reported, the page is not
// answering keys at all, and a click goes on as it did before marks rather
// than being lost.
constexpr guint kKeyMarkPatienceMs = 10000;

// In every frame before the page's own scripts: a mark that reaches the page
// is reported and goes no further. Trusted only: the page cannot make one.
constexpr char const* kKeyMarkScript = R"((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillmereKeyMark;
  if (!channel) return;
  const report = channel.postMessage.bind(channel);
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted || event.key !== 'Unidentified' || event.keyCode !== 0 || !event.shiftKey
      || !event.ctrlKey || !event.altKey || !event.metaKey) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    report('');
  }, true);
})();)";

struct MainWork {
    std::function<void()> work;
};

gboolean run_main_work(gpointer data)
{
    static_cast<MainWork*>(data)->work();
    return G_SOURCE_REMOVE;
}

void drop_main_work(gpointer data) { delete static_cast<MainWork*>(data); }

struct SchemeBinding {
    class GtkShell* shell;
    std::string scheme;
};

bool offers_files(GdkDragContext* context)
{
    GdkAtom wanted = gdk_atom_intern_static_string(kUriListTarget);
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next)
        if (GDK_POINTER_TO_ATOM(item->data) == wanted)
            return true;
    return false;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data)
{
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
        if (!name)
            continue; // not a local file
        paths.push_back(common::replace_invalid_utf8(name));
        g_free(name);
    }
    g_strfreev(uris);
    return paths;
}

class GtkShell final : public Shell, public PageChannel, public Facilities {
public:
    explicit GtkShell(ShellOptions options)
        : m_options(std::move(options))
        , m_bridge(*this, *this)
    {
    }

    ~GtkShell() override = default;
    GtkShell(GtkShell const&) = delete;
    GtkShell& operator=(GtkShell const&) = delete;

    std::expected<void, std::string> build();

    // MainThread
    bool run_on_main(std::function<void()> work) override
    {
        if (m_loop_ended.load())
            return false;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_main_work, new MainWork { std::move(work) }, drop_main_work);
        return true;
    }
    bool is_main_thread() const override { return m_main_thread.load() == std::this_thread::get_id(); }

    // Shell
    bool has_window(std::string_view label) const override { return m_window && label == m_options.window.label; }
    std::expected<void, std::string> show_window() override;
    std::expected<void, std::string> hide_window() override;
    std::expected<void, std::string> unminimize_window() override;
    std::expected<void, std::string> focus_window() override;
    std::expected<MonitorInfo, std::string> current_monitor() override;
    std::expected<MonitorInfo, std::string> primary_monitor() override;
    std::expected<PhysicalSize, std::string> outer_size() override;
    std::expected<PhysicalSize, std::string> inner_size() override;
    std::expected<void, std::string> set_min_size(PhysicalSize size) override;
    std::expected<void, std::string> set_inner_size(PhysicalSize size) override;
    std::expected<void, std::string> set_outer_position(std::int32_t x, std::int32_t y) override;
    void show_message_dialog(std::string const& title, std::string const& message) override
    {
        show_information_dialog(title, message);
    }
    ShellBridge& bridge() override { return m_bridge; }
    int run() override;
    void exit(int code) override;

    // PageChannel
    void deliver(std::string const& event, Json const& payload) override;

    // Facilities
    void open_dialog(Json options, Reply reply) override
    {
        open_file_dialog(options, std::move(reply), native_window());
    }
    GtkWindow* native_window() override { return m_window ? GTK_WINDOW(m_window) : nullptr; }
    void notification_permission(Reply reply) override;
    void request_notification_permission(Reply reply) override { notification_permission(std::move(reply)); }
    void send_notification(Json options, Reply reply) override;

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer data);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data);
    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                             guint info, guint time, gpointer data);
    static gboolean on_drag_left(gpointer data);
    static gboolean on_terminate(gpointer data);
    static gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data);
    static void on_key_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean on_key_mark_overdue(gpointer data);
    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);

    void answer_scheme(WebKitURISchemeRequest* request, SchemeAnswer const& answer);
    void window_event(WindowEventKind kind, std::vector<std::string> paths = {}, double x = 0, double y = 0);
    void drag_event(WindowEventKind kind, std::vector<std::string> const& paths, double x, double y);
    bool page_is_ours() const;
    int scale() const;
    void set_window_icon();
    void send_key_mark();
    void wait_for_key_mark();
    void stop_waiting_for_key_mark();
    void release_held_input(bool marks_lost);

    ShellOptions m_options;
    ShellBridge m_bridge;
    GtkWidget* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    std::vector<std::unique_ptr<SchemeBinding>> m_schemes;
    // The desktop's light or dark style, followed while the shell lives.
    std::unique_ptr<ColorSchemeFollower> m_color_scheme;
    int m_exit_code { 0 };
    bool m_quitting { false };
    std::atomic<bool> m_loop_ended { false };
    // The thread that runs the loop; none until `run` starts it.
    std::atomic<std::thread::id> m_main_thread {};

    // Pointer events held until the keys typed before them reach the page.
    InputOrder m_input_order { [this] { send_key_mark(); } };
    bool m_sending_key_mark { false };
    bool m_passing_held_input { false };
    guint m_key_mark_timer { 0 };

    DragTracker m_drag { [this](WindowEventKind kind, std::vector<std::string> const& paths, double x, double y) {
        drag_event(kind, paths, x, y);
    } };
};

std::expected<void, std::string> GtkShell::build()
{
    // Before GTK starts, so every window it makes carries this class.
    if (!m_options.application_id.empty())
        g_set_prgname(m_options.application_id.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected("cannot open the display");
    if (!m_options.assets)
        return std::unexpected("no page assets");
    g_set_application_name(m_options.application_name.c_str());

    // A folder that cannot be made at all (a read-only home) leaves the page
    // without storage that outlives the run; one that stands there but is
    // not ours (a link, another account's) is refused.
    auto data_folder = m_options.web_data_folder;
    bool persistent = true;
    for (auto const& folder : { data_folder, data_folder / "data", data_folder / "cache" }) {
        if (auto made = common::ensure_private_folder(folder); !made) {
            struct stat info {};
            if (::lstat(folder.c_str(), &info) == 0)
                return std::unexpected("web data folder: " + made.error());
            std::fprintf(stderr, "[desktop] startup: the page keeps nothing past this run: %s\n", made.error().c_str());
            persistent = false;
            break;
        }
    }
    // The page is drawn without GPU compositing (below), so WebKit's probe
    // of the display's GL buffer sharing is of no use: made when the web
    // view is built, it delays the web process's start by about a tenth of a
    // second. The variable holds until the view is realized (the view reads
    // it then too, and must make the same choice), then is taken back, so
    // what we start later does not inherit it.
    bool const skip_buffer_probe = g_getenv(kNoBufferProbe) == nullptr;
    if (skip_buffer_probe)
        g_setenv(kNoBufferProbe, "1", FALSE);
    WebKitWebsiteDataManager* storage = persistent
        ? webkit_website_data_manager_new("base-data-directory", (data_folder / "data").c_str(), "base-cache-directory",
                                          (data_folder / "cache").c_str(), nullptr)
        : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
    g_object_unref(storage);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure so module scripts and Web Crypto work; CORS-enabled so module
    // scripts may be fetched from the scheme at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);
    m_schemes.push_back(std::make_unique<SchemeBinding>(SchemeBinding { this, kOwnScheme }));
    webkit_web_context_register_uri_scheme(context, kOwnScheme, on_scheme_request, m_schemes.back().get(), nullptr);
    for (auto const& [scheme, handler] : m_options.extra_schemes) {
        // Secure like our own origin, so the page may show its images.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        m_schemes.push_back(std::make_unique<SchemeBinding>(SchemeBinding { this, scheme }));
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, m_schemes.back().get(),
                                               nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kShellApiScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr))
        return std::unexpected("cannot register the page's message channel");
    g_signal_connect(content, "script-message-with-reply-received::quillmere", G_CALLBACK(on_script_message), this);
    WebKitUserScript* mark_script = webkit_user_script_new(kKeyMarkScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mark_script);
    webkit_user_script_unref(mark_script);
    if (!webkit_user_content_manager_register_script_message_handler(content, kKeyMarkChannel))
        return std::unexpected("cannot register the page's key mark channel");
    g_signal_connect(content, (std::string("script-message-received::") + kKeyMarkChannel).c_str(),
                     G_CALLBACK(on_key_mark), this);

    // The page is flat: drawn into one backing store rather than composited
    // as layers on the GPU, the same pixels cost the web process no GL
    // context and no tile textures (about 100 MiB on a software GL), and the
    // first frame waits for no GL start-up.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(m_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_unref(context);
    g_object_unref(content);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    if (skip_buffer_probe)
        g_signal_connect_after(m_view, "realize", G_CALLBACK(+[](GtkWidget*, gpointer) { g_unsetenv(kNoBufferProbe); }),
                               nullptr);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
    // Before the web view's own handlers: keys are counted, pointer events may wait for them.
    g_signal_connect(m_view, "event", G_CALLBACK(on_view_event), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);

    // File drops: the web view takes file drags itself (WebKit's own drop
    // handling is stopped for them) and reports them with their paths.
    GtkTargetEntry files { const_cast<gchar*>(kUriListTarget), 0, 0 };
    gtk_drag_dest_set(GTK_WIDGET(m_view), GtkDestDefaults(0), &files, 1, GDK_ACTION_COPY);
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data), this);

    auto const& config = m_options.window;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), config.title.c_str());
    set_window_icon();
    gtk_window_set_default_size(GTK_WINDOW(m_window), static_cast<gint>(config.width),
                                static_cast<gint>(config.height));
    GdkGeometry hints {};
    hints.min_width = static_cast<gint>(config.min_width);
    hints.min_height = static_cast<gint>(config.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view)); // the window itself stays hidden until shown
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    // Before the window hands the key to the web view.
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);

    webkit_web_view_load_uri(m_view, (std::string(kOwnOrigin) + m_options.page_path).c_str());
    // Read as soon as the loop runs, well before the page's first paint. Only
    // once the engine's objects are made: the session bus is reached on a
    // thread of the toolkit's, and the engine's one-time set-up above (its
    // inspector server's, when one is asked for) registers some of the same
    // network types on this one; the two at once deadlocked, and the window
    // never came up.
    m_color_scheme = follow_color_scheme(apply_color_scheme_to_gtk);

    // The session's request to end the program is an exit request like Quit.
    g_unix_signal_add(SIGTERM, on_terminate, this);
    g_unix_signal_add(SIGINT, on_terminate, this);
    return {};
}

int GtkShell::run()
{
    m_main_thread = std::this_thread::get_id();
    if (m_options.on_setup)
        run_on_main(m_options.on_setup);
    gtk_main();
    m_loop_ended = true;
    if (m_window)
        gtk_widget_destroy(m_window);
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    if (m_options.on_run_event)
        m_options.on_run_event(RunEventKind::Exit);
    return m_exit_code;
}

void GtkShell::exit(int code)
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_exit_code = code;
    if (m_options.on_run_event)
        m_options.on_run_event(RunEventKind::ExitRequested);
    gtk_main_quit();
}

gboolean GtkShell::on_terminate(gpointer data)
{
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

// The theme's icon by the application's name where the launcher entry put
// one, and the application's own pixels where it did not: a window list or
// switcher shows the product either way.
void GtkShell::set_window_icon()
{
    auto* window = GTK_WINDOW(m_window);
    if (!m_options.icon_name.empty())
        gtk_window_set_icon_name(window, m_options.icon_name.c_str());
    // Every size drawn: the desktop picks the one nearest what it shows, so
    // a switcher or a scaled screen gets no stretched 32 px picture.
    GList* icons = nullptr;
    for (auto png : m_options.icon_pngs) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            break;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(png.data()), png.size(), nullptr)
            && gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixels = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixels));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (icons) {
        gtk_window_set_icon_list(window, icons);
        g_list_free_full(icons, g_object_unref);
        return;
    }
    auto size = static_cast<int>(m_options.icon_size);
    if (size <= 0 || m_options.icon_rgba.size() != std::size_t(size) * size * 4)
        return;
    GdkPixbuf* pixels = gdk_pixbuf_new_from_data(m_options.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                                 size * 4, nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(pixels);
    g_object_unref(pixels);
    gtk_window_set_icon(window, copy);
    g_object_unref(copy);
}

int GtkShell::scale() const
{
    int factor = m_window ? gtk_widget_get_scale_factor(m_window) : 1;
    return factor > 0 ? factor : 1;
}

std::expected<void, std::string> GtkShell::show_window()
{
    if (!m_window)
        return std::unexpected("no window");
    gtk_widget_show(m_window);
    return {};
}

std::expected<void, std::string> GtkShell::hide_window()
{
    if (!m_window)
        return std::unexpected("no window");
    gtk_widget_hide(m_window);
    return {};
}

std::expected<void, std::string> GtkShell::unminimize_window()
{
    if (!m_window)
        return std::unexpected("no window");
    gtk_window_deiconify(GTK_WINDOW(m_window));
    return {};
}

std::expected<void, std::string> GtkShell::focus_window()
{
    if (!m_window)
        return std::unexpected("no window");
    gtk_window_present(GTK_WINDOW(m_window));
    return {};
}

namespace {
MonitorInfo describe(GdkMonitor* monitor)
{
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    int factor = gdk_monitor_get_scale_factor(monitor);
    if (factor <= 0)
        factor = 1;
    return MonitorInfo { static_cast<double>(factor), area.x * factor, area.y * factor,
                         static_cast<std::uint32_t>(std::max(0, area.width)) * static_cast<std::uint32_t>(factor),
                         static_cast<std::uint32_t>(std::max(0, area.height)) * static_cast<std::uint32_t>(factor) };
}
}

std::expected<MonitorInfo, std::string> GtkShell::current_monitor()
{
    if (!m_window)
        return std::unexpected("no window");
    gtk_widget_realize(m_window);
    GdkWindow* surface = gtk_widget_get_window(m_window);
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkMonitor* monitor = surface && display ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    if (!monitor)
        return std::unexpected("the window is on no monitor");
    return describe(monitor);
}

std::expected<MonitorInfo, std::string> GtkShell::primary_monitor()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::unexpected("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Without a configured primary, X servers put the first monitor first.
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::unexpected("no monitor");
    return describe(monitor);
}

std::expected<PhysicalSize, std::string> GtkShell::outer_size()
{
    if (!m_window)
        return std::unexpected("no window");
    gtk_widget_realize(m_window);
    GdkWindow* surface = gtk_widget_get_window(m_window);
    if (!surface)
        return std::unexpected("the window has no surface");
    GdkRectangle frame {};
    gdk_window_get_frame_extents(surface, &frame);
    auto factor = static_cast<std::uint32_t>(scale());
    return PhysicalSize { static_cast<std::uint32_t>(std::max(0, frame.width)) * factor,
                          static_cast<std::uint32_t>(std::max(0, frame.height)) * factor };
}

std::expected<PhysicalSize, std::string> GtkShell::inner_size()
{
    if (!m_window)
        return std::unexpected("no window");
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    auto factor = static_cast<std::uint32_t>(scale());
    return PhysicalSize { static_cast<std::uint32_t>(std::max(0, width)) * factor,
                          static_cast<std::uint32_t>(std::max(0, height)) * factor };
}

std::expected<void, std::string> GtkShell::set_min_size(PhysicalSize size)
{
    if (!m_window)
        return std::unexpected("no window");
    double factor = scale();
    GdkGeometry hints {};
    hints.min_width = static_cast<gint>(std::min<double>(size.width / factor, std::numeric_limits<gint>::max()));
    hints.min_height = static_cast<gint>(std::min<double>(size.height / factor, std::numeric_limits<gint>::max()));
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    return {};
}

std::expected<void, std::string> GtkShell::set_inner_size(PhysicalSize size)
{
    if (!m_window)
        return std::unexpected("no window");
    double factor = scale();
    auto width = static_cast<gint>(std::min<double>(size.width / factor, std::numeric_limits<gint>::max()));
    auto height = static_cast<gint>(std::min<double>(size.height / factor, std::numeric_limits<gint>::max()));
    if (width <= 0 || height <= 0)
        return std::unexpected("a window needs a size above zero");
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    return {};
}

std::expected<void, std::string> GtkShell::set_outer_position(std::int32_t x, std::int32_t y)
{
    if (!m_window)
        return std::unexpected("no window");
    int factor = scale();
    gtk_window_move(GTK_WINDOW(m_window), x / factor, y / factor);
    return {};
}

void GtkShell::deliver(std::string const& event, Json const& payload)
{
    auto script = "window.QuillmereShell && window.QuillmereShell.__dispatch(" + common::dump_json(Json(event)) + ", "
        + common::dump_json(payload) + ");";
    run_on_main([this, script = std::move(script)] {
        if (m_view)
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    });
}

void GtkShell::notification_permission(Reply reply)
{
    auto name = m_options.application_name;
    asio::post(common::blocking_pool(),
               [name, reply = std::move(reply)] { reply(Json(notification_permission_state(name))); });
}

void GtkShell::send_notification(Json options, Reply reply)
{
    auto title = common::string_at(options, "title").value_or(m_options.application_name);
    auto body = common::string_at(options, "body").value_or("");
    auto name = m_options.application_name;
    asio::post(common::blocking_pool(), [name, title, body, reply = std::move(reply)] {
        auto shown = show_notification(name, title, body);
        if (shown)
            reply(Json(nullptr));
        else
            reply(std::unexpected(Json(shown.error())));
    });
}

bool GtkShell::page_is_ours() const
{
    char const* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    if (!uri)
        return false;
    std::string_view address(uri);
    std::string_view origin(kOwnOrigin);
    return address.starts_with(origin) && (address.size() == origin.size() || address[origin.size()] == '/');
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* binding = static_cast<SchemeBinding*>(data);
    auto* self = binding->shell;
    char const* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "";
    if (binding->scheme == kOwnScheme) {
        auto asset = self->m_options.assets->lookup(path);
        if (!asset) {
            self->answer_scheme(request, SchemeAnswer { 404, "text/plain", "", {} });
            return;
        }
        SchemeAnswer answer { 200, asset->content_type, std::move(asset->bytes), {} };
        if (asset->csp_header)
            answer.headers.emplace_back("Content-Security-Policy", *asset->csp_header);
        self->answer_scheme(request, answer);
        return;
    }
    auto handler = self->m_options.extra_schemes.find(binding->scheme);
    if (handler == self->m_options.extra_schemes.end()) {
        self->answer_scheme(request, SchemeAnswer { 404, "text/plain", "", {} });
        return;
    }
    self->answer_scheme(request, handler->second(path));
}

void GtkShell::answer_scheme(WebKitURISchemeRequest* request, SchemeAnswer const& answer)
{
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    if (!answer.content_type.empty())
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // The answer may come from any thread; the page is answered on the main one.
    // The envelope goes over as one string the page parses: a long list
    // built here as script objects would cost this process many times its
    // text.
    Reply respond = [self, context, reply](InvokeResult result) {
        auto text = std::make_shared<std::string>(reply_text(std::move(result)));
        bool handed = self->run_on_main([context, reply, text] {
            JSCValue* answer = jsc_value_new_string(context, text->c_str());
            webkit_script_message_reply_return_value(reply, answer);
            if (answer)
                g_object_unref(answer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            auto bytes = text->size();
            *text = std::string();
            release_answer_memory(bytes);
        });
        (void)handed; // the loop has ended: the page is gone with it
    };

    gchar* json = jsc_value_to_json(value, 0);
    auto call = common::parse_json(json ? json : "");
    g_free(json);
    std::optional<std::string> command;
    Json args = Json::object();
    if (call && call->is_object()) {
        command = common::string_at(*call, "cmd");
        if (auto found = call->find("args"); found != call->end() && !found->is_null())
            args = *found;
    }
    if (!command) {
        respond(std::unexpected(Json("The page sent a call the application could not read.")));
        return TRUE;
    }
    self->m_bridge.handle(*command, std::move(args), self->m_options.window.label, self->page_is_ours(),
                          std::move(respond));
    return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<GtkShell*>(data)->m_bridge.reset_listeners();
}

void GtkShell::window_event(WindowEventKind kind, std::vector<std::string> paths, double x, double y)
{
    if (!m_options.on_window_event)
        return;
    WindowEvent event { kind, m_options.window.label, std::move(paths), x, y };
    m_options.on_window_event(event);
}

void GtkShell::drag_event(WindowEventKind kind, std::vector<std::string> const& paths, double x, double y)
{
    window_event(kind, paths, x, y);
    emit_drag_event(m_bridge, WindowEvent { kind, m_options.window.label, paths, x, y });
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    // A close request never closes: the application decides (it hides).
    static_cast<GtkShell*>(data)->window_event(WindowEventKind::CloseRequested);
    return TRUE;
}

gboolean GtkShell::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    auto state = event->state;
    KeyPress press { event->keyval, (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
                     (state & GDK_MOD1_MASK) != 0, (state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0 };
    ShellKey key = shell_key_for(press);
    if (key == ShellKey::ToPage && event->keyval > 0xff) {
        // On a non-Latin layout the shortcut letters are those of the key's
        // place on the first (Latin) layout, as for the toolkit's own accelerators.
        guint latin = 0;
        GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
        if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(state), 0, &latin,
                                                nullptr, nullptr, nullptr)) {
            press.keyval = latin;
            key = shell_key_for(press);
        }
    }
    switch (key) {
    case ShellKey::ToPage:
        return FALSE;
    case ShellKey::Swallowed:
        return TRUE;
    case ShellKey::Quit:
        self->window_event(WindowEventKind::QuitRequested);
        return TRUE;
    case ShellKey::CloseWindow:
        // The very request the close button makes.
        self->window_event(WindowEventKind::CloseRequested);
        return TRUE;
    }
    return FALSE;
}

namespace {
bool editing_action(WebKitContextMenuAction action)
{
    return action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY
        || action == WEBKIT_CONTEXT_MENU_ACTION_PASTE || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
}
}

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                   gpointer)
{
    // The web engine's own menu is a browser's (back, reload, open or save an
    // image): none of it belongs in the application. The page draws its own
    // menus; a text field keeps its editing commands only.
    if (!webkit_hit_test_result_context_is_editable(hit))
        return TRUE;
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (!editing_action(webkit_context_menu_item_get_stock_action(item)))
            dropped.push_back(item);
    }
    for (auto* item : dropped)
        webkit_context_menu_remove(menu, item);
    guint count = webkit_context_menu_get_n_items(menu);
    if (count == 0)
        return TRUE;
    // Select All stands apart from the clipboard commands, as in every text field.
    WebKitContextMenuItem* last = webkit_context_menu_last(menu);
    if (count > 1 && webkit_context_menu_item_get_stock_action(last) == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), static_cast<gint>(count - 1));
    return FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    self->stop_waiting_for_key_mark();
    self->window_event(WindowEventKind::Destroyed);
    self->m_window = nullptr;
    self->m_view = nullptr;
    if (self->m_options.on_run_event)
        self->m_options.on_run_event(RunEventKind::WindowDestroyed);
}

gboolean GtkShell::on_view_event(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    bool press = false;
    switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
        if (!self->m_sending_key_mark)
            self->m_input_order.key_sent();
        return FALSE;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
        press = true;
        break;
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
        break;
    default:
        return FALSE;
    }
    if (self->m_passing_held_input || !self->m_input_order.must_wait(press))
        return FALSE;
    std::shared_ptr<GdkEvent> held(gdk_event_copy(event), gdk_event_free);
    self->m_input_order.hold([self, held] {
        if (!self->m_view)
            return;
        self->m_passing_held_input = true;
        gtk_widget_event(GTK_WIDGET(self->m_view), held.get());
        self->m_passing_held_input = false;
    });
    self->wait_for_key_mark();
    return TRUE;
}

void GtkShell::send_key_mark()
{
    GdkWindow* surface = m_view ? gtk_widget_get_window(GTK_WIDGET(m_view)) : nullptr;
    if (!surface) {
        // No surface, no engine to hand keys to.
        g_idle_add(+[](gpointer data) {
            static_cast<GtkShell*>(data)->release_held_input(true);
            return G_SOURCE_REMOVE;
        }, this);
        return;
    }
    GdkEvent* mark = gdk_event_new(GDK_KEY_PRESS);
    mark->key.window = GDK_WINDOW(g_object_ref(surface));
    mark->key.send_event = TRUE;
    mark->key.time = gtk_get_current_event_time();
    mark->key.keyval = kKeyMark;
    mark->key.state = kKeyMarkState;
    mark->key.string = g_strdup("");
    gdk_event_set_device(mark, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(surface))));
    // Into the web view's own key handling, and so into the queue of the keys before it.
    m_sending_key_mark = true;
    gtk_widget_event(GTK_WIDGET(m_view), mark);
    m_sending_key_mark = false;
    gdk_event_free(mark);
}

void GtkShell::wait_for_key_mark()
{
    if (!m_key_mark_timer)
        m_key_mark_timer = g_timeout_add(kKeyMarkPatienceMs, on_key_mark_overdue, this);
}

void GtkShell::stop_waiting_for_key_mark()
{
    if (m_key_mark_timer) {
        g_source_remove(m_key_mark_timer);
        m_key_mark_timer = 0;
    }
}

void GtkShell::release_held_input(bool marks_lost)
{
    m_input_order.release_all(marks_lost);
    stop_waiting_for_key_mark();
}

void GtkShell::on_key_mark(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    self->m_input_order.mark_reached();
    // Patience counts from the page's last answer.
    self->stop_waiting_for_key_mark();
    if (self->m_input_order.holding())
        self->wait_for_key_mark();
}

gboolean GtkShell::on_key_mark_overdue(gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    self->m_key_mark_timer = 0;
    self->release_held_input(false);
    return G_SOURCE_REMOVE;
}

void GtkShell::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    static_cast<GtkShell*>(data)->release_held_input(true);
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<GtkShell*>(data)->window_event(WindowEventKind::FocusGained);
    return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<GtkShell*>(data)->window_event(WindowEventKind::FocusLost);
    return FALSE;
}

gboolean GtkShell::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    if (!offers_files(context))
        return FALSE; // not files: the page's own drag and drop
    // The page is told physical pixels; it divides by its own pixel ratio.
    if (self->m_drag.motion(double(x) * self->scale(), double(y) * self->scale()))
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkShell::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    if (self->m_drag.leave())
        g_idle_add(on_drag_left, self);
}

gboolean GtkShell::on_drag_left(gpointer data)
{
    static_cast<GtkShell*>(data)->m_drag.settle_leave();
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    if (!offers_files(context))
        return FALSE;
    if (self->m_drag.drop(double(x) * self->scale(), double(y) * self->scale()))
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    return TRUE;
}

void GtkShell::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                            guint, guint time, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    if (!self->m_drag.expecting_paths())
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (self->m_drag.paths_arrived(dropped_paths(selection)))
        gtk_drag_finish(context, TRUE, FALSE, time);
}

}

std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(ShellOptions options)
{
    auto shell = std::make_unique<GtkShell>(std::move(options));
    if (auto built = shell->build(); !built)
        return std::unexpected(built.error());
    return shell;
}

}
