// A notification server for tests: owns org.freedesktop.Notifications on the
// session bus it is given (a private one), records every Notify and
// CloseNotification as one JSON line, and lets a test play the owner's click
// through its own control interface, which emits ActionInvoked the way a
// real server does.
//
//   fake-notification-server --record FILE [--caps body,body-markup,actions]
//   fake-notification-server --invoke ID ACTION_KEY
//   fake-notification-server --close ID
//
// The first form serves: it prints "ready" on standard output once the name
// is owned. The other two are clients of its control interface at
// /app/quillmere/test (app.quillmere.test.Notifications.Invoke(u, s) and
// Close(u)): Invoke plays the owner's click on that action, Close the
// server's own dismissal.

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Serves two D-Bus interfaces from one process: the desktop's notification interface, and a
// control interface through which a second run of this program plays the user. Calls to both
// arrive in on_call and share g_live, the ids still on screen: Notify adds to it, and close_live
// removes from it and tells the clients. main registers both objects before it asks for the bus
// name, so a caller that has seen "ready" finds them in place. Handlers run on the one main loop,
// so the globals need no lock.
std::string g_record_path;
std::vector<std::string> g_caps { "body", "body-markup", "actions" };
std::set<guint32> g_live;
// Starts at 1 because a replaces_id of 0 means that nothing is replaced.
guint32 g_next_id = 1;
GDBusConnection* g_bus = nullptr;

// The order of the interfaces matters: main registers the first and second by index. GDBus checks
// incoming calls against this description, so on_call can unpack arguments without testing their
// types.
char const* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="app.quillmere.test.Notifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Close"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Opening and closing the file for each line puts the line in the file before record returns, so a
// test polling the file sees it. dump() escapes newlines inside strings, which keeps one record to
// one line.
void record(json const& line)
{
    std::ofstream out(g_record_path, std::ios::app);
    out << line.dump() << '\n';
}

// Hints can hold values of different types. The common ones keep their JSON type, so a test can
// compare them directly; the rest become GVariant text with its type, such as "int16 5" for a
// 16-bit 5.
json hint_value(GVariant* value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return static_cast<bool>(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
        return g_variant_get_byte(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return g_variant_get_int32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return g_variant_get_uint32(value);
    gchar* text = g_variant_print(value, TRUE);
    std::string printed = text;
    g_free(text);
    return printed;
}

// The null destination broadcasts the signal. The flush sends it out before on_call answers, so by
// the time a control client has its reply the signal has left this process.
void emit(char const* signal, GVariant* args)
{
    g_dbus_connection_emit_signal(g_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, args, nullptr);
    g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
}

// erase answers 0 for an id that is not up, so a notification is reported closed once at most.
// After a click on id 4, a later CloseNotification for 4 is still recorded but emits nothing.
void close_live(guint32 id, guint32 reason)
{
    if (g_live.erase(id))
        emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

// Each path answers the invocation, since the caller would otherwise wait until its timeout.
void on_call(GDBusConnection*, char const*, char const*, char const* interface, char const* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    std::string_view name(method);
    if (std::strcmp(interface, "app.quillmere.test.Notifications") == 0) {
        guint32 id = 0;
        if (name == "Invoke") {
            char const* key = nullptr;
            // The & in the format borrows the string from `parameters`, so `key` must not be
            // freed.
            g_variant_get(parameters, "(u&s)", &id, &key);
            // The click goes out before the close, so a client that drops its handler on
            // NotificationClosed still gets to run it.
            emit("ActionInvoked", g_variant_new("(us)", id, key));
            // A server takes a clicked notification down (reason 2: dismissed).
            close_live(id, 2);
        } else {
            // Only Close can arrive here, because GDBus turns away methods the interface
            // description does not list.
            g_variant_get(parameters, "(u)", &id);
            close_live(id, 3);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "GetCapabilities") {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        for (auto const& cap : g_caps)
            g_variant_builder_add(&caps, "s", cap.c_str());
        // g_variant_new consumes the builder, so it needs no clearing.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "quillmere-test", "Quillmere", "1", "1.2"));
    } else if (name == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Recorded before the id is looked up, so a close request for an unknown id leaves a line
        // too.
        record({ { "closed", id } });
        close_live(id, 3);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        char const *app_name, *app_icon, *summary, *body;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        gint32 timeout = 0;
        // The strings are borrowed from `parameters`, but the two iterators are allocated here and
        // must be freed once read.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &app_icon, &summary, &body, &actions,
                      &hints, &timeout);
        // actions and hints start as an empty array and object, so a Notify without them records
        // [] and {}.
        json line { { "app_name", app_name }, { "replaces_id", replaces }, { "app_icon", app_icon },
                    { "summary", summary }, { "body", body }, { "actions", json::array() },
                    { "hints", json::object() }, { "expire_timeout", timeout } };
        char const* action = nullptr;
        // Actions come as one flat list of key and label in turn, for example "default", "Open",
        // and are recorded in that form.
        while (g_variant_iter_next(actions, "&s", &action))
            line["actions"].push_back(action);
        char const* key = nullptr;
        GVariant* value = nullptr;
        // Each round hands over a new reference to the value, hence the unref, while the key is
        // only borrowed.
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            line["hints"][key] = hint_value(value);
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // A replacement keeps its id while the one it replaces is still up.
        guint32 id = replaces != 0 && g_live.contains(replaces) ? replaces : g_next_id++;
        // For a replacement the id is already in the set and nothing changes. Three posts, the
        // second replacing the first, get ids 1, 1 and 2; replacing 1 after it was closed gets a
        // fresh id.
        g_live.insert(id);
        line["id"] = id;
        // Written before the reply, so a client that has its id can count on the line being there.
        record(line);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// No interface here has properties, so only method calls have a handler.
GDBusInterfaceVTable const kTable { on_call, nullptr, nullptr, {} };

// Standard output on a pipe is buffered, so without the flush the parent waiting for this line
// would not see it.
void on_acquired(GDBusConnection*, char const*, gpointer)
{
    std::printf("ready\n");
    std::fflush(stdout);
}

// GDBus also calls this when the name could not be had at all, for example because another server
// owns it.
void on_lost(GDBusConnection*, char const*, gpointer loop)
{
    std::fprintf(stderr, "fake-notification-server: lost the bus name\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}

// Client mode: asks the serving instance on the session bus to act.
int control(char const* method, GVariant* args)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // The call goes to the notification name but to the control object's path, and gives up after
    // 5000 ms.
    GVariant* reply = bus ? g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/app/quillmere/test",
                                                        "app.quillmere.test.Notifications", method, args, nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
                          : nullptr;
    if (!reply) {
        std::fprintf(stderr, "fake-notification-server: %s\n", error ? error->message : "no bus");
        return 1;
    }
    g_variant_unref(reply);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--invoke") == 0)
        return control("Invoke", g_variant_new("(us)", static_cast<guint32>(std::stoul(argv[2])), argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--close") == 0)
        return control("Close", g_variant_new("(u)", static_cast<guint32>(std::stoul(argv[2]))));
    // Flags are read in pairs: an unknown flag is skipped with its value, and a last flag without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--record") {
            g_record_path = argv[i + 1];
        } else if (flag == "--caps") {
            // The given list replaces the defaults. Empty items are dropped, so "body,,actions"
            // gives two capabilities and an empty list gives none.
            g_caps.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string cap; std::getline(list, cap, ',');)
                if (!cap.empty())
                    g_caps.push_back(cap);
        }
    }
    if (g_record_path.empty()) {
        std::fprintf(stderr, "usage: fake-notification-server --record FILE [--caps a,b]\n");
        return 2;
    }
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        std::fprintf(stderr, "fake-notification-server: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(g_bus, "/org/freedesktop/Notifications", node->interfaces[0], &kTable, nullptr,
                                      nullptr, nullptr);
    g_dbus_connection_register_object(g_bus, "/app/quillmere/test", node->interfaces[1], &kTable, nullptr, nullptr,
                                      nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(g_bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired,
                                 on_lost, loop, nullptr);
    g_main_loop_run(loop);
    // The loop is left only through on_lost, so getting here means failure.
    return 1;
}
