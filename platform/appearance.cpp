/*
 * Asks the settings portal for the colour scheme without blocking, reports the answer and later
 * changes through a callback, and can write a scheme into GTK's settings. The follower moves from
 * one GLib callback to the next: session bus, signal subscription, a ReadOne call, and a Read call
 * if the portal does not know the first. Read answers and change signals are decoded by the same
 * function, and a flag lets a signal win over a read answer that arrives after it. The callbacks
 * carry a plain pointer to the follower, so its destructor must stop them before the object goes.
 */
#include "platform/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

namespace quillmere::platform {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
// Sent with the read and also matched against the signal's first argument, so changes in other
// namespaces do not reach the handler.
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// The setting's value out of a portal answer: ReadOne gives it as a
// variant, the older Read as a variant inside a variant.
std::optional<ColorScheme> scheme_of(GVariant* value)
{
    // Takes a reference of its own, so the loop can drop each layer while the caller still
    // releases the value it passed.
    GVariant* inner = value ? g_variant_ref(value) : nullptr;
    // take_answer has already opened the outer variant: a ReadOne answer arrives as the bare
    // number and skips the loop, a Read answer goes round once.
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (!inner)
        return std::nullopt;
    // Stays empty for a value that is not a uint32. That differs from "no preference": callers
    // then report nothing at all.
    std::optional<ColorScheme> scheme;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(inner)) {
        case 1:
            scheme = ColorScheme::PreferDark;
            break;
        case 2:
            scheme = ColorScheme::PreferLight;
            break;
        default:
            // Values a later portal may add mean nothing to us yet.
            scheme = ColorScheme::NoPreference;
        }
    }
    g_variant_unref(inner);
    return scheme;
}

class PortalFollower final : public ColorSchemeFollower {
public:
    explicit PortalFollower(std::function<void(ColorScheme)> changed)
        : m_changed(std::move(changed))
        , m_cancel(g_cancellable_new())
    {
        // The answer is delivered later by the main context, not from inside this constructor, so
        // on_bus finds a fully built object.
        g_bus_get(G_BUS_TYPE_SESSION, m_cancel, on_bus, this);
    }

    ~PortalFollower() override
    {
        // Comes first: calls still pending then finish with an error, and their callbacks return
        // without touching the pointer to this object.
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
        if (m_bus) {
            if (m_subscription)
                g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
            g_object_unref(m_bus);
        }
    }

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer data)
    {
        // The finish call hands over a reference to the connection, which the follower keeps and
        // the destructor drops.
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus)
            return; // cancelled (the follower is gone) or no session bus
        // The pointer is used only after the call has succeeded; after a cancel it may lead to a
        // destroyed follower.
        auto* self = static_cast<PortalFollower*>(data);
        self->m_bus = bus;
        // Subscribed before the read, so a change between the two is not
        // lost; a change that arrives first is overtaken by nothing later.
        self->m_subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
            G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
        self->read("ReadOne");
    }

    void read(char const* method)
    {
        // The reply type is checked by GDBus: an answer that is not "(v)" arrives as an error,
        // which lets take_answer unpack without a check. The callback depends on the method, and
        // on_read starts no further call, so there are at most two reads.
        g_dbus_connection_call(m_bus, kPortalName, kPortalPath, kSettingsInterface, method,
                               g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
                               g_strcmp0(method, "ReadOne") == 0 ? on_read_one : on_read, this);
    }

    static void on_read_one(GObject* bus, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!answer) {
            // A portal older than ReadOne still has Read.
            bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            // Any other error ends the read quietly, while the subscription goes on reporting
            // changes.
            if (older && !cancelled)
                static_cast<PortalFollower*>(data)->read("Read");
            return;
        }
        static_cast<PortalFollower*>(data)->take_answer(answer);
    }

    static void on_read(GObject* bus, GAsyncResult* result, gpointer data)
    {
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        if (answer)
            static_cast<PortalFollower*>(data)->take_answer(answer);
    }

    void take_answer(GVariant* answer)
    {
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        // The unpacked value holds its own reference and outlives the answer, which this method
        // owns and must release.
        g_variant_unref(answer);
        auto scheme = scheme_of(value);
        if (value)
            g_variant_unref(value);
        // A change announced while the read was on its way is newer.
        if (scheme && !m_heard_change)
            m_changed(*scheme);
    }

    static void on_setting_changed(GDBusConnection*, char const*, char const*, char const*, char const*,
                                   GVariant* parameters, gpointer data)
    {
        // Signal arguments are not type-checked on the way in as the read's reply is, and
        // unpacking with a wrong format would be an error.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        char const* space = nullptr;
        char const* key = nullptr;
        GVariant* value = nullptr;
        // The two strings are borrowed from the parameters and need no release; the value is a new
        // reference and does.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        std::optional<ColorScheme> scheme;
        // The subscription does not filter by key, so changes of other keys in the namespace
        // arrive here and are dropped.
        if (g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
            scheme = scheme_of(value);
        g_variant_unref(value);
        if (!scheme)
            return;
        auto* self = static_cast<PortalFollower*>(data);
        // Set only for a change that could be decoded; an unreadable one leaves the pending read
        // free to report its value.
        self->m_heard_change = true;
        self->m_changed(*scheme);
    }

    std::function<void(ColorScheme)> m_changed;
    GCancellable* m_cancel { nullptr };
    GDBusConnection* m_bus { nullptr };
    // Zero means not subscribed, as GDBus gives out no such id.
    guint m_subscription { 0 };
    bool m_heard_change { false };
};

}

std::unique_ptr<ColorSchemeFollower> follow_color_scheme(std::function<void(ColorScheme)> changed)
{
    return std::make_unique<PortalFollower>(std::move(changed));
}

void apply_color_scheme_to_gtk(ColorScheme scheme)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    // GTK's own preference (its settings file), kept for "no preference".
    static std::optional<bool> own;
    // Read once, before the first write below: a later read would return what this function itself
    // had set. If GTK started light, "prefer dark" writes TRUE and a following "no preference"
    // goes back to FALSE.
    if (!own) {
        // GLib writes a gboolean, which is as wide as an int, through this pointer; a C++ bool
        // would be too small for it.
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        own = dark != FALSE;
    }
    bool dark = scheme == ColorScheme::PreferDark || (scheme == ColorScheme::NoPreference && *own);
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}
