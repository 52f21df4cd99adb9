/*
 * Vets the process at the far end of a local socket and tells whether someone is at the screen.
 * The kernel's socket credentials give a pid, /proc turns it into a start-time identity, and the
 * daemon check compares executables and tracing between two readings of that identity. The screen
 * check asks logind over the system bus and falls back to the display variables when it gets no
 * full answer.
 */
#include "platform/peer_identity.h"

#include "platform/proc.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {

// Reads one boolean property of this process's login session; nothing when
// the session manager does not answer within a second.
std::optional<bool> session_property(GDBusConnection* bus, char const* name)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.login1.Session", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The "(v)" format hands out a new reference to the inner value, so both it and the reply are
    // released below.
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::optional<bool> value;
    // A value of another type leaves the result empty, the same as no answer.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
        value = g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(reply);
    return value;
}

bool display_is_set()
{
    for (char const* name : { "DISPLAY", "WAYLAND_DISPLAY" })
        if (char const* value = std::getenv(name); value && *value)
            return true;
    return false;
}

}

std::optional<PeerIdentity> peer_identity(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // The kernel recorded these credentials when the sockets were connected, so the pid may since
    // have ended.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    if (credentials.pid <= 0 || credentials.uid != ::geteuid())
        return std::nullopt;
    auto process = process_start_identity(credentials.pid);
    if (!process)
        return std::nullopt;
    return PeerIdentity { credentials.pid, std::move(*process) };
}

namespace {

// No debugger or tracer holds the process (its TracerPid is 0).
bool untraced(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The label is 10 characters long, so "TracerPid:\t0" leaves "\t0", and stol skips the tab.
    while (std::getline(status, line))
        if (line.starts_with("TracerPid:"))
            return std::stol(line.substr(10)) == 0;
    // A status file that cannot be read counts as traced.
    return false;
}

}

bool verify_peer(int fd, std::filesystem::path const& daemon_executable)
{
    auto peer = peer_identity(fd);
    if (!peer)
        return false;
    struct stat running {};
    struct stat expected {};
    // The exe link leads to the inode being run, so a daemon still running from a file since
    // replaced on disk no longer matches.
    if (::stat(("/proc/" + std::to_string(peer->pid) + "/exe").c_str(), &running) != 0
        || ::stat(daemon_executable.c_str(), &expected) != 0 || !S_ISREG(expected.st_mode)
        || running.st_dev != expected.st_dev || running.st_ino != expected.st_ino)
        return false;
    if (!untraced(peer->pid))
        return false;
    // The checks above concern the process connected now.
    auto again = peer_identity(fd);
    return again && *again == *peer;
}

bool interactive()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return display_is_set();
    }
    auto active = session_property(bus, "Active");
    // Asked only after Active was answered, so a silent session manager costs one timeout, not
    // two.
    auto locked = active ? session_property(bus, "LockedHint") : std::nullopt;
    g_object_unref(bus);
    if (!active || !locked)
        return display_is_set();
    return *active && !*locked;
}

}
