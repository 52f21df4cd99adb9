/*
 * Hands a path or other target to an external program, or asks the desktop's file manager over
 * D-Bus to show a file. Opening starts the opener and blocks until it ends, so its exit status
 * becomes the result. Revealing tries a configured program if there is one, else the bus call,
 * then opens the parent folder. Failures come back as text.
 */
#include "platform/open.h"
#include "common/files.h"
#include "common/process.h"

#include <cerrno>
#include <filesystem>
#include <gio/gio.h>
#include <sys/wait.h>

namespace quillmere::platform {

std::expected<void, std::string> open_with_system(std::string const& target, std::string const& opener)
{
    common::ProcessSpec spec;
    spec.program = opener;
    spec.args = { target };
    // Null streams, not pipes: a browser the opener starts may keep inherited
    // pipes open long after the opener itself has ended.
    auto pid = common::spawn_detached(spec);
    if (!pid)
        return std::unexpected(pid.error());
    // Waiting also reaps the child, so no zombie stays behind; a signal that interrupts the wait
    // (EINTR) just restarts it.
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(*pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return std::unexpected(common::sys_error("wait for " + opener, errno));
    // The exit status has meaning only after a normal exit, so this test comes first.
    if (!WIFEXITED(status))
        return std::unexpected(opener + " ended by a signal");
    if (WEXITSTATUS(status) != 0)
        return std::unexpected(opener + " exited with status " + std::to_string(WEXITSTATUS(status)));
    return {};
}

std::expected<void, std::string> show_item_in_file_manager(std::string const& path)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "no session bus";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = error ? error->message : "not a local path";
        g_clear_error(&error);
        g_object_unref(bus);
        return std::unexpected(text);
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    // The builder holds its own copy of the string, so the URI can go now.
    g_free(uri);
    // No auto-start of a file manager that is not running: the fallback
    // opens the folder through the usual handler instead.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string text = error ? error->message : "ShowItems failed";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    g_variant_unref(reply);
    return {};
}

std::expected<void, std::string> FileHandoff::open(std::string const& path) const
{
    return open_with_system(path, opener);
}

// A set `revealer` has the last word: its failure is returned without trying the bus.
std::expected<void, std::string> FileHandoff::reveal(std::string const& path) const
{
    if (!revealer.empty())
        return open_with_system(path, revealer);
    if (show_item_in_file_manager(path))
        return {};
    // "/a/b.txt" gives "/a", while a bare "b.txt" has an empty parent and ends in the error.
    auto parent = std::filesystem::path(path).parent_path();
    if (parent.empty())
        return std::unexpected(std::string("the file has no folder"));
    return open_with_system(parent.string(), opener);
}

}
