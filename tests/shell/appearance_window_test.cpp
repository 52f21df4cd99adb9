// The desktop's colour preference reaches GTK's dark preference: read from
// the settings portal on a private session bus (a small portal in this test
// serves it on its own connection) and followed through its change signal.

#include "platform/appearance.h"
#include "tests/shell/xvfb_display.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillmere::platform {
namespace {

using quillmere::testing::ScopedEnv;

// A dbus-daemon of the test's own, its address answered once it listens.
class PrivateBus {
public:
    PrivateBus()
    {
        char folder[] = "/tmp/quillmere-portal-bus-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        m_folder = folder;
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            auto address = "--address=unix:path=" + m_folder + "/bus";
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                     address.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';)
            m_address += c;
        ::close(out[0]);
    }
    ~PrivateBus()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    std::string const& address() const { return m_address; }

private:
    std::string m_folder;
    std::string m_address;
    pid_t m_pid { -1 };
};

constexpr char kPortalXml[] = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// The settings portal, as small as the test needs: the appearance setting
// read by ReadOne (or, as an older portal, only by Read, which wraps the
// value once more), and its change announced.
class FakePortal {
public:
    FakePortal(std::string const& address, std::uint32_t scheme, bool has_read_one)
        : m_scheme(scheme)
        , m_has_read_one(has_read_one)
    {
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_bus)
            return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        static GDBusInterfaceVTable const table { on_call, nullptr, nullptr, {} };
        m_object = g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                     &table, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        m_named = owned != nullptr;
        if (owned)
            g_variant_unref(owned);
    }
    ~FakePortal()
    {
        if (m_bus) {
            g_dbus_connection_unregister_object(m_bus, m_object);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
    }
    bool serving() const { return m_named; }
    int reads() const { return m_reads; }

    void announce(char const* space, char const* key, std::uint32_t value)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", space, key, g_variant_new_uint32(value)), nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

private:
    static void on_call(GDBusConnection*, char const*, char const*, char const*, char const* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakePortal*>(data);
        char const* space = nullptr;
        char const* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &space, &key);
        bool one = g_strcmp0(method, "ReadOne") == 0;
        if (one && !self->m_has_read_one) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "No such method");
            return;
        }
        if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        ++self->m_reads;
        GVariant* value = g_variant_new_uint32(self->m_scheme);
        if (!one)
            value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    GDBusConnection* m_bus { nullptr };
    guint m_object { 0 };
    bool m_named { false };
    std::uint32_t m_scheme;
    bool m_has_read_one;
    int m_reads { 0 };
};

bool gtk_prefers_dark()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

// Runs this thread's main context until `done` holds; the limit only ends
// a test whose event never comes.
template<typename Done>
bool spin_until(Done done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    return done();
}

// One display, one bus and one GTK for the whole program: GTK keeps the
// display it was started on.
class Appearance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto display = quillmere::testing::PrivateDisplay::start();
        ASSERT_TRUE(display) << display.error();
        s_display = display->release();
        s_bus = new PrivateBus();
        ASSERT_FALSE(s_bus->address().empty()) << "the private session bus did not start";
        s_bus_env = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", s_bus->address());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // The process's shared bus connection must not end the program when
        // this bus goes.
        if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(shared, FALSE);
            g_object_unref(shared);
        }
    }

    static void TearDownTestSuite()
    {
        delete s_bus_env;
        delete s_bus;
        delete s_display;
    }

    void SetUp() override
    {
        ASSERT_NE(s_bus, nullptr);
        ASSERT_FALSE(s_bus->address().empty());
    }

    static std::string const& address() { return s_bus->address(); }

    static inline quillmere::testing::PrivateDisplay* s_display = nullptr;
    static inline PrivateBus* s_bus = nullptr;
    static inline ScopedEnv* s_bus_env = nullptr;
};

// What GTK's settings file said is what "no preference" gives back, after
// the portal has said dark or light; every change of the setting is taken,
// a change of any other setting is not.
TEST_F(Appearance, GtkFollowsThePortalsSettingAndItsChanges)
{
    // As a settings file asking for the dark variant would leave it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    FakePortal portal(address(), 2, true);
    ASSERT_TRUE(portal.serving());
    std::vector<ColorScheme> heard;
    auto follower = follow_color_scheme([&](ColorScheme scheme) {
        heard.push_back(scheme);
        apply_color_scheme_to_gtk(scheme);
    });
    ASSERT_TRUE(spin_until([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], ColorScheme::PreferLight);
    EXPECT_FALSE(gtk_prefers_dark());

    portal.announce("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(spin_until([&] { return heard.size() == 2; }));
    EXPECT_TRUE(gtk_prefers_dark());

    // Another setting's change, then ours: only ours is heard, in order.
    portal.announce("org.freedesktop.appearance", "accent-color", 2);
    portal.announce("org.gnome.desktop.interface", "color-scheme", 2);
    portal.announce("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(spin_until([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard, (std::vector<ColorScheme> { ColorScheme::PreferLight, ColorScheme::PreferDark,
                                                 ColorScheme::NoPreference }));
    EXPECT_TRUE(gtk_prefers_dark()) << "no preference gives back GTK's own";

    portal.announce("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(spin_until([&] { return heard.size() == 4; }));
    EXPECT_FALSE(gtk_prefers_dark());
    EXPECT_EQ(portal.reads(), 1);

    // Gone, it hears nothing more.
    follower.reset();
    portal.announce("org.freedesktop.appearance", "color-scheme", 1);
    std::vector<ColorScheme> second;
    auto next = follow_color_scheme([&](ColorScheme scheme) { second.push_back(scheme); });
    ASSERT_TRUE(spin_until([&] { return !second.empty(); }));
    EXPECT_EQ(heard.size(), 4u);
}

// A portal that predates ReadOne answers through Read.
TEST_F(Appearance, AnOlderPortalIsReadThroughRead)
{
    FakePortal portal(address(), 1, false);
    ASSERT_TRUE(portal.serving());
    std::vector<ColorScheme> heard;
    auto follower = follow_color_scheme([&](ColorScheme scheme) { heard.push_back(scheme); });
    ASSERT_TRUE(spin_until([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<ColorScheme> { ColorScheme::PreferDark });
    EXPECT_EQ(portal.reads(), 1);
}

}
}
