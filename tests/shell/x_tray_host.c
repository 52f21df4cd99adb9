/* Test tool: a tray host on the session bus. It owns the StatusNotifier
 * watcher's name, waits for one item to register, reads that item's Id,
 * Title and IconAccessibleDesc properties from the item itself, prints them
 * as "id=…", "title=…" and "description=…" lines and exits 0. It prints
 * "ready" once the name is owned, so a script can start the application
 * after it. Exits 1 when the name cannot be owned, 2 when no item registers
 * within the seconds given (default 60). */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Serves a minimal watcher object on the session bus and turns the first item registration into
   three printed properties and an exit status. Control runs through GLib's main loop: main
   requests the name and starts a timer, then the callbacks do the rest. Registration, loss of the
   name and the timeout each end the run by quitting the shared loop, with the result left in the
   shared status. The callbacks run in the thread that runs the loop, so these globals need no
   lock. */
static const char* kIntrospection = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                                    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                                    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                                    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                                    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                                    "<property name='ProtocolVersion' type='i' access='read'/>"
                                    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                                    "<signal name='StatusNotifierHostRegistered'/>"
                                    "</interface></node>";

static GMainLoop* loop;
/* Starts at the timeout's result, so give_up has no need to set it; method_call changes it to 0
   and name_lost to 1. */
static int status = 2;

static void print_property(GDBusConnection* bus, const char* owner, const char* path, const char* name, const char* key)
{
    GError* error = NULL;
    /* Blocks the main loop for up to 5000 ms. With three reads in a row, a silent item can hold it
       for about 15 seconds, during which the timeout cannot fire. */
    GVariant* reply = g_dbus_connection_call_sync(bus, owner, path, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
    /* A failed read still yields a line under its key, and the remaining properties are read as
       usual. */
    if (!reply) {
        printf("%s unreadable: %s\n", key, error->message);
        g_error_free(error);
        return;
    }
    GVariant* value = NULL;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        printf("%s=%s\n", key, g_variant_get_string(value, NULL));
    else
        printf("%s has type %s\n", key, g_variant_get_type_string(value));
    /* Unpacking "v" gives a new reference, so the value and the reply are released separately. */
    g_variant_unref(value);
    g_variant_unref(reply);
}

static void method_call(GDBusConnection* bus, const char* sender, const char* object_path, const char* interface,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    (void)object_path;
    (void)interface;
    (void)data;
    /* A host registration is only acknowledged, with an empty reply, and the wait goes on. */
    if (strcmp(method, "RegisterStatusNotifierItem") != 0) {
        g_dbus_method_invocation_return_value(invocation, NULL);
        return;
    }
    const char* service = NULL;
    g_variant_get(parameters, "(&s)", &service);
    /* An item names either its object path (on the sender's connection) or
     * a bus name of its own (with the protocol's default path). */
    const char* owner = service[0] == '/' ? sender : service;
    /* For example, "/Tray/1" sent by ":1.42" is read at ":1.42" under "/Tray/1", while
       "org.example.Item" is read at that name under "/StatusNotifierItem". */
    const char* path = service[0] == '/' ? service : "/StatusNotifierItem";
    /* Both strings may point into the invocation, which the reply below consumes, so the later
       reads need copies. */
    char* owner_copy = g_strdup(owner);
    char* path_copy = g_strdup(path);
    /* Answer and flush before reading: an item that blocks until its registration returns could
       not serve the property calls otherwise. */
    g_dbus_method_invocation_return_value(invocation, NULL);
    g_dbus_connection_flush_sync(bus, NULL, NULL);
    print_property(bus, owner_copy, path_copy, "Id", "id");
    print_property(bus, owner_copy, path_copy, "Title", "title");
    print_property(bus, owner_copy, path_copy, "IconAccessibleDesc", "description");
    fflush(stdout);
    g_free(owner_copy);
    g_free(path_copy);
    status = 0;
    g_main_loop_quit(loop);
}

static GVariant* get_property(GDBusConnection* bus, const char* sender, const char* object_path, const char* interface,
                              const char* name, GError** error, gpointer data)
{
    (void)bus;
    (void)sender;
    (void)object_path;
    (void)interface;
    (void)error;
    (void)data;
    if (strcmp(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (strcmp(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    /* The remaining property, the item list, is reported empty even after a registration. */
    return g_variant_new_strv(NULL, 0);
}

/* No setter is needed, as the introspection data declares the properties read-only. */
static const GDBusInterfaceVTable kVtable = { method_call, get_property, NULL, { 0 } };

/* Runs before the name is requested, so the object already exists when clients see the name. */
static void bus_acquired(GDBusConnection* bus, const char* name, gpointer data)
{
    (void)name;
    GDBusNodeInfo* info = (GDBusNodeInfo*)data;
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, NULL, NULL, NULL);
}

static void name_acquired(GDBusConnection* bus, const char* name, gpointer data)
{
    (void)bus;
    (void)name;
    (void)data;
    printf("ready\n");
    /* Output to a pipe is buffered, so without the flush a waiting script would not see the line. */
    fflush(stdout);
}

/* Also called when no bus connection can be made. */
static void name_lost(GDBusConnection* bus, const char* name, gpointer data)
{
    (void)bus;
    (void)name;
    (void)data;
    fprintf(stderr, "x_tray_host: could not own the watcher's name\n");
    status = 1;
    g_main_loop_quit(loop);
}

static gboolean give_up(gpointer data)
{
    (void)data;
    fprintf(stderr, "x_tray_host: no item registered\n");
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
    loop = g_main_loop_new(NULL, FALSE);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 bus_acquired, name_acquired, name_lost, info, NULL);
    /* Zero, negative or non-numeric arguments fall back to 60 seconds. */
    g_timeout_add_seconds(seconds > 0 ? seconds : 60, give_up, NULL);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    /* Released only after the loop, because bus_acquired reads it from there. */
    g_dbus_node_info_unref(info);
    return status;
}
