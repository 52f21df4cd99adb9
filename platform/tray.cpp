#include "platform/tray.h"

#include "common/files.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace quillmere::platform {

namespace {

constexpr char const* kIconName = "quillmere-tray";
constexpr char const* kSymbolicIconName = "quillmere-tray-symbolic";
constexpr char const* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long a tray host may take to accept the item before it is made again,
// and how many times it is made again while the same host stays.
constexpr guint kRegisterGraceSeconds = 5;
constexpr int kMaxRemakes = 3;

struct ItemBinding {
    class IndicatorTray* tray;
    std::string id;
};

class IndicatorTray final : public Tray {
public:
    explicit IndicatorTray(TrayOptions options)
        : m_options(std::move(options))
    {
    }
    ~IndicatorTray() override
    {
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_check)
            g_source_remove(m_check);
        if (m_indicator)
            g_object_unref(m_indicator);
        if (m_menu)
            g_object_unref(m_menu);
    }
    IndicatorTray(IndicatorTray const&) = delete;
    IndicatorTray& operator=(IndicatorTray const&) = delete;

    std::expected<void, std::string> build();
    void activated(std::string const& id)
    {
        if (m_options.on_menu)
            m_options.on_menu(id);
    }

    void watcher_appeared();
    void watcher_vanished();
    void check_registered();

private:
    std::expected<std::string, std::string> write_icon();
    std::expected<void, std::string> write_symbolic_icon();
    bool make_indicator();
    bool registered() const;

    TrayOptions m_options;
    AppIndicator* m_indicator { nullptr };
    GtkWidget* m_menu { nullptr };
    std::optional<std::string> m_theme_folder;
    std::string m_icon_name;
    std::vector<std::unique_ptr<ItemBinding>> m_bindings;
    guint m_watch { 0 };
    guint m_check { 0 };
    int m_remakes { 0 };
};

void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const*, gpointer data)
{
    static_cast<IndicatorTray*>(data)->watcher_appeared();
}

void on_watcher_vanished(GDBusConnection*, gchar const*, gpointer data)
{
    static_cast<IndicatorTray*>(data)->watcher_vanished();
}

gboolean on_register_check(gpointer data)
{
    static_cast<IndicatorTray*>(data)->check_registered();
    return G_SOURCE_REMOVE;
}

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto* binding = static_cast<ItemBinding*>(data);
    binding->tray->activated(binding->id);
}

std::expected<std::string, std::string> IndicatorTray::write_icon()
{
    auto const& icon = *m_options.icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return std::unexpected("the icon's pixels do not match its size");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        std::string text = std::string("encode the icon: ") + (error ? error->message : "failed");
        if (error)
            g_error_free(error);
        return std::unexpected(text);
    }
    std::string bytes(png, size);
    g_free(png);
    if (auto folder = common::ensure_private_folder(m_options.icon_folder); !folder)
        return std::unexpected(folder.error());
    auto path = m_options.icon_folder / (std::string(kIconName) + ".png");
    if (auto written = common::write_file_atomically(path, bytes, 0600); !written)
        return std::unexpected(written.error());
    return m_options.icon_folder.string();
}

std::expected<void, std::string> IndicatorTray::write_symbolic_icon()
{
    if (auto folder = common::ensure_private_folder(m_options.icon_folder); !folder)
        return std::unexpected(folder.error());
    auto path = m_options.icon_folder / (std::string(kSymbolicIconName) + ".svg");
    return common::write_file_atomically(path, m_options.symbolic_svg, 0600);
}

std::expected<void, std::string> IndicatorTray::build()
{
    GtkWidget* menu = gtk_menu_new();
    if (!menu)
        return std::unexpected("cannot create the menu");
    for (auto const& item : m_options.items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        if (!entry)
            return std::unexpected("cannot create the menu item " + item.id);
        m_bindings.push_back(std::make_unique<ItemBinding>(ItemBinding { this, item.id }));
        g_signal_connect(entry, "activate", G_CALLBACK(on_item_activate), m_bindings.back().get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        gtk_widget_show(entry);
    }

    std::optional<std::string> theme_folder;
    if (m_options.icon) {
        auto written = write_icon();
        if (!written)
            return std::unexpected(written.error());
        theme_folder = *written;
    }
    m_icon_name = theme_folder ? kIconName : "";
    if (!m_options.symbolic_svg.empty()) {
        if (auto written = write_symbolic_icon(); !written)
            return std::unexpected(written.error());
        theme_folder = m_options.icon_folder.string();
        m_icon_name = kSymbolicIconName;
    }
    m_theme_folder = std::move(theme_folder);
    // Kept for an indicator made again.
    m_menu = GTK_WIDGET(g_object_ref_sink(menu));
    if (!make_indicator())
        return std::unexpected("cannot create the indicator");
    m_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                               on_watcher_vanished, this, nullptr);
    return {};
}

bool IndicatorTray::make_indicator()
{
    m_indicator = app_indicator_new(m_options.id.c_str(), m_icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!m_indicator)
        return false;
    if (m_theme_folder)
        app_indicator_set_icon_theme_path(m_indicator, m_theme_folder->c_str());
    if (!m_icon_name.empty())
        app_indicator_set_icon_full(m_indicator, m_icon_name.c_str(), m_options.description.c_str());
    app_indicator_set_title(m_indicator, m_options.tooltip.c_str());
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// Whether the tray host has accepted the item.
bool IndicatorTray::registered() const
{
    // An indicator that does not say is taken at its word.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(m_indicator), "connected"))
        return true;
    gboolean connected = FALSE;
    g_object_get(m_indicator, "connected", &connected, nullptr);
    return connected;
}

// The indicator asks for the session bus and watches for the tray host, each
// on its own; when the host's appearance is handled before the bus has been
// handed over (seen on a loaded machine), the indicator makes its host proxy
// on no connection and never registers. A tray host that has not accepted
// the item after a grace gets the item made anew.
void IndicatorTray::watcher_appeared()
{
    if (m_check)
        g_source_remove(m_check);
    m_check = g_timeout_add_seconds(kRegisterGraceSeconds, on_register_check, this);
}

void IndicatorTray::watcher_vanished()
{
    if (m_check)
        g_source_remove(m_check);
    m_check = 0;
    // A host that comes back is the indicator's own to greet again.
    m_remakes = 0;
}

void IndicatorTray::check_registered()
{
    m_check = 0;
    if (!m_indicator || registered() || m_remakes >= kMaxRemakes)
        return;
    ++m_remakes;
    // Disposed at once: the library's pending calls may hold it a while
    // longer, and its item and menu stay exported on the bus until it is
    // disposed, which the new one's would then clash with.
    g_object_run_dispose(G_OBJECT(m_indicator));
    g_object_unref(m_indicator);
    m_indicator = nullptr;
    if (make_indicator())
        m_check = g_timeout_add_seconds(kRegisterGraceSeconds, on_register_check, this);
}

}

std::expected<std::unique_ptr<Tray>, std::string> make_tray(TrayOptions options)
{
    auto tray = std::make_unique<IndicatorTray>(std::move(options));
    if (auto built = tray->build(); !built)
        return std::unexpected(built.error());
    return tray;
}

}
