// A stand-in for the desktop portal on a private session bus, for the tests: the GlobalShortcuts
// and RemoteDesktop requests as documented (each answered through a Request object at the path its
// handle_token names, by a Response signal), and on a test interface of its own, Press(b) sends
// Activated (true) or Deactivated (false) for the last bound shortcut. Every request it gets is
// written, one line each, to LOGFILE.
//   ambrel-test-fakeportal grant|deny|fail LOGFILE
// deny: BindShortcuts and Start are answered 1 (cancelled); fail: CreateSession is answered 2.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// The order of the interfaces counts, since on_bus registers them by index. GDBus checks the
// arguments of a call against these signatures before call() sees them, so the handlers unpack
// without checking. The X in the delimiter is needed because the text holds )" in "a(sa{sv})",
// which would end a plain raw string.
const char* XML = R"X(<node>
 <interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
   <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <property name="version" type="u" access="read"/>
 </interface>
 <interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="version" type="u" access="read"/>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
 </interface>
 <interface name="org.ambrel.test.FakePortal">
  <method name="Press"><arg type="b" direction="in"/></method>
 </interface>
</node>)X";
// Index 0 is the Request and index 1 the Session; answer() and the two CreateSession handlers pick
// them by number.
const char* OBJ_XML = R"(<node>
 <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
 <interface name="org.freedesktop.portal.Session"><method name="Close"/>
  <signal name="Closed"><arg type="a{sv}"/></signal></interface>
</node>)";

// Set once in main before the bus is touched. The handlers all run on the one main loop, so none
// of this state needs a lock.
std::string mode, logfile;
GDBusNodeInfo* info = nullptr;
GDBusNodeInfo* obj_info = nullptr;
// One session at a time: a later CreateSession or BindShortcuts overwrites these. The client is
// the bus name that Press sends its signals to.
std::string session_path, shortcut_id, client;
std::string rd_session;  // the remote-desktop session, and whether it was started
bool rd_started = false;

// Opens, appends and closes for each line, so a test can read the log while the portal is still
// running. If the file cannot be opened the line is dropped.
void note(const std::string& line) {
    if (FILE* f = std::fopen(logfile.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Turns a unique bus name into a piece of an object path, where ":" and "." are not allowed:
// ":1.42" becomes "1_42".
std::string sender_part(const char* sender) {
    std::string s = sender;
    if (!s.empty() && s[0] == ':') s.erase(0, 1);
    for (auto& c : s)
        if (c == '.') c = '_';
    return s;
}

// Gives "" both for a key that is absent and for one that is not a string. The looked-up pointer
// belongs to the dictionary; the returned string is a copy.
std::string text_of(GVariant* dict, const char* key) {
    const gchar* v = nullptr;
    return g_variant_lookup(dict, key, "&s", &v) && v ? v : "";
}

// Takes the calls on Request and Session objects alike. A Close is logged with its path and
// answered with nothing; the stored session state stays as it is.
void obj_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
              GVariant*, GDBusMethodInvocation* inv, gpointer) {
    note(std::string(iface) + "." + method + " " + path);
    g_dbus_method_invocation_return_value(inv, nullptr);
}
const GDBusInterfaceVTable OBJ_VTABLE = {obj_call, nullptr, nullptr, {}};

// What a later Response needs, kept on the heap until the timer fires; respond() deletes it.
struct Pending {
    GDBusConnection* bus;
    std::string path, dest;
    guint32 code;
    GVariant* results;
};

// Sent to the one client that asked, not to the whole bus. Returning G_SOURCE_REMOVE makes the
// timer fire once, which matters because the data is deleted here.
gboolean respond(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    g_dbus_connection_emit_signal(p->bus, p->dest.c_str(), p->path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", p->code, p->results), nullptr);
    delete p;
    return G_SOURCE_REMOVE;
}

// Exports the Request object at the path the token names, replies with it, answers later.
void answer(GDBusConnection* bus, GDBusMethodInvocation* inv, GVariant* options, guint32 code,
            GVariant* results) {
    const char* sender = g_dbus_method_invocation_get_sender(inv);
    std::string tok = text_of(options, "handle_token");
    // Without a token the caller cannot know the path beforehand, so any unused name will do; it
    // learns the path from the reply.
    if (tok.empty()) tok = "t" + std::to_string(g_random_int());
    // For the sender ":1.42" and the token "abc" the path ends in "request/1_42/abc". A client can
    // work this out itself and subscribe before it calls.
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" + tok;
    g_dbus_connection_register_object(bus, path.c_str(), obj_info->interfaces[0], &OBJ_VTABLE, nullptr,
                                      nullptr, nullptr);
    // The reply goes out first and the Response 20 ms later, so a client has the path in hand
    // before the answer arrives.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
    // The results arrive as a floating variant; taking the reference keeps them alive until the
    // timer fires. The sender's name is copied into the struct, since the invocation is finished
    // by then.
    g_timeout_add(20, respond, new Pending{bus, path, sender, code, g_variant_ref_sink(results)});
}

// The RemoteDesktop half, which expects CreateSession, SelectDevices, Start and then key events.
// Start and the key events look at state left by earlier calls. Each branch has to end or clear
// the builder r, which is opened before the method is known.
void remote_desktop(GDBusConnection* bus, const gchar* sender, const std::string& m, GVariant* params,
                    GDBusMethodInvocation* inv) {
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
    if (m == "CreateSession") {
        GVariant* opts = g_variant_get_child_value(params, 0);
        std::string stok = text_of(opts, "session_handle_token");
        note("RemoteDesktop.CreateSession handle_token=" + text_of(opts, "handle_token") +
             " session_handle_token=" + stok);
        // The session object is made before the answer goes out, so its path exists by the time
        // the client reads it.
        if (mode != "fail" && !stok.empty()) {
            rd_session = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" + stok;
            g_dbus_connection_register_object(bus, rd_session.c_str(), obj_info->interfaces[1], &OBJ_VTABLE,
                                              nullptr, nullptr, nullptr);
            g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(rd_session.c_str()));
        }
        // A refusal is not a D-Bus error: the call succeeds and the code in the Response tells the
        // outcome.
        answer(bus, inv, opts, mode == "fail" || stok.empty() ? 2 : 0, g_variant_builder_end(&r));
        g_variant_unref(opts);
    } else if (m == "SelectDevices") {
        const gchar* session = nullptr;
        GVariant* opts = nullptr;
        // "&o" only borrows the path from params, while "@a{sv}" hands over a reference that has
        // to be released below.
        g_variant_get(params, "(&o@a{sv})", &session, &opts);
        guint32 types = 0, persist = 0;
        // Whether the key was there is kept apart from its value, so the log can tell an explicit
        // 0 from "none".
        bool has_persist = g_variant_lookup(opts, "persist_mode", "u", &persist);
        g_variant_lookup(opts, "types", "u", &types);
        note(std::string("RemoteDesktop.SelectDevices session=") + session + " types=" +
             std::to_string(types) + " persist_mode=" + (has_persist ? std::to_string(persist) : "none") +
             " restore_token=" + (g_variant_lookup_value(opts, "restore_token", nullptr) ? "given" : "none"));
        answer(bus, inv, opts, rd_session == session ? 0 : 2, g_variant_builder_end(&r));
        g_variant_unref(opts);
    } else if (m == "Start") {
        const gchar* session = nullptr;
        const gchar* parent = nullptr;
        GVariant* opts = nullptr;
        g_variant_get(params, "(&o&s@a{sv})", &session, &parent, &opts);
        note(std::string("RemoteDesktop.Start session=") + session);
        // A Start for an unknown session, or in deny mode, also clears an earlier start, and key
        // events are refused from then on.
        bool ok = rd_session == session && mode != "deny";
        rd_started = ok;
        g_variant_builder_add(&r, "{sv}", "devices", g_variant_new_uint32(1));
        // Denial is looked at first, so deny mode answers 1 even for an unknown session; otherwise
        // a known one gets 0 and an unknown one 2.
        answer(bus, inv, opts, mode == "deny" ? 1 : ok ? 0 : 2, g_variant_builder_end(&r));
        g_variant_unref(opts);
    } else if (m == "NotifyKeyboardKeycode") {
        const gchar* session = nullptr;
        GVariant* opts = nullptr;
        gint32 code = 0;
        guint32 state = 0;
        g_variant_get(params, "(&o@a{sv}iu)", &session, &opts, &code, &state);
        g_variant_unref(opts);
        // This method has no Request object and no results, so the builder is emptied here instead
        // of being handed to answer().
        g_variant_builder_clear(&r);
        // Refused before the log line is written, so a keycode line in the log means that the key
        // was accepted.
        if (rd_session != session || !rd_started) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "no started session");
            return;
        }
        note("RemoteDesktop.NotifyKeyboardKeycode keycode=" + std::to_string(code) +
             " state=" + std::to_string(state));
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
}

// Serves all three interfaces. RemoteDesktop is split off first because CreateSession exists in
// both portals; the names left after that are distinct, so the method alone decides.
void call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
          GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    std::string m = method;
    if (std::string(iface) == "org.freedesktop.portal.RemoteDesktop") {
        remote_desktop(bus, sender, m, params, inv);
    } else if (m == "CreateSession") {
        GVariant* opts = g_variant_get_child_value(params, 0);
        std::string stok = text_of(opts, "session_handle_token");
        note("CreateSession handle_token=" + text_of(opts, "handle_token") + " session_handle_token=" + stok);
        // Remembered even when the session is refused; Press sends its signals to this name.
        client = sender;
        GVariantBuilder r;
        g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
        if (mode != "fail" && !stok.empty()) {
            session_path = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" + stok;
            g_dbus_connection_register_object(bus, session_path.c_str(), obj_info->interfaces[1], &OBJ_VTABLE,
                                              nullptr, nullptr, nullptr);
            g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(session_path.c_str()));
        }
        answer(bus, inv, opts, mode == "fail" || stok.empty() ? 2 : 0, g_variant_builder_end(&r));
        g_variant_unref(opts);
    } else if (m == "BindShortcuts") {
        const gchar* session = nullptr;
        GVariant* shortcuts = nullptr;
        const gchar* parent = nullptr;
        GVariant* opts = nullptr;
        g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &opts);
        std::string line = std::string("BindShortcuts session=") + session +
                           " handle_token=" + text_of(opts, "handle_token");
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantIter it;
        g_variant_iter_init(&it, shortcuts);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        // Each round yields a new reference to props, released at the end of the body; the id is
        // only borrowed from the list.
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
            line += std::string(" id=") + id + " description=" + text_of(props, "description") +
                    " preferred_trigger=" + text_of(props, "preferred_trigger");
            // With several shortcuts the last one wins, and Press reports that one.
            shortcut_id = id;
            GVariantBuilder p;
            g_variant_builder_init(&p, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&p, "{sv}", "description",
                                  g_variant_new_string(text_of(props, "description").c_str()));
            // The trigger reported back is this fixed text, whatever the client preferred; the
            // preference itself shows only in the log.
            g_variant_builder_add(&p, "{sv}", "trigger_description", g_variant_new_string("Ctrl+Super"));
            g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&p));
            g_variant_unref(props);
        }
        note(line);
        // Compared with the path of the last session created, so binding to any other is answered
        // 2 unless deny mode makes it 1.
        bool known = session_path == session;
        GVariantBuilder r;
        g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&r, "{sv}", "shortcuts", g_variant_builder_end(&list));
        answer(bus, inv, opts, mode == "deny" ? 1 : known ? 0 : 2, g_variant_builder_end(&r));
        g_variant_unref(shortcuts);
        g_variant_unref(opts);
    } else if (m == "Press") {
        // A gboolean and not a bool, because "b" writes a whole int through the pointer.
        gboolean down = FALSE;
        g_variant_get(params, "(b)", &down);
        GVariantBuilder o;
        g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
        // Needs a session and a bound shortcut from before: an empty session path is not a valid
        // object path. The time goes from microseconds to milliseconds, so 1500000 becomes 1500,
        // and the cast gives "t" the 64 bits it reads.
        g_dbus_connection_emit_signal(
            bus, client.c_str(), "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
            down ? "Activated" : "Deactivated",
            g_variant_new("(ost@a{sv})", session_path.c_str(), shortcut_id.c_str(),
                          static_cast<guint64>(g_get_monotonic_time() / 1000), g_variant_builder_end(&o)),
            nullptr);
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
}

// The versions differ, 2 for RemoteDesktop and 1 for GlobalShortcuts, so a client that mixes up
// the two interfaces can be noticed.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
                       GError**, gpointer) {
    bool rd = std::string(iface) == "org.freedesktop.portal.RemoteDesktop";
    if (std::string(name) == "version") return g_variant_new_uint32(rd ? 2 : 1);
    if (rd && std::string(name) == "AvailableDeviceTypes") return g_variant_new_uint32(1);
    return nullptr;
}

const GDBusInterfaceVTable VTABLE = {call, get_property, nullptr, {}};

// Runs once the connection is there and before the name is asked for, so a client that sees the
// name finds the objects in place.
void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &VTABLE,
                                      nullptr, nullptr, nullptr);
    // Indexes 1 and 2 are the other two interfaces in XML; all three share one path. An interface
    // added there needs this bound raised.
    for (int i = 1; i < 3; ++i)
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[i],
                                          &VTABLE, nullptr, nullptr, nullptr);
}

// Tells whoever started the program that calls will now be answered. The flush is needed because
// stdout to a pipe is buffered and the line would otherwise sit there.
void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("serving\n");
    std::fflush(stdout);
}

// Also called when there is no bus to connect to. Ending with 1 spares the starter from waiting
// for a "serving" that will not come.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "fake portal: the name could not be owned\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s grant|deny|fail LOGFILE\n", argv[0]);
        return 2;
    }
    // The mode is not checked: any word other than deny or fail behaves as grant.
    mode = argv[1];
    logfile = argv[2];
    // Both descriptions must be parsed before the name is asked for, since on_bus and the handlers
    // use them.
    info = g_dbus_node_info_new_for_xml(XML, nullptr);
    obj_info = g_dbus_node_info_new_for_xml(OBJ_XML, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                   on_name, on_lost, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The callbacks above run from inside this loop. Nothing here quits it, so the program serves
    // until it is ended from outside or on_lost exits.
    g_main_loop_run(loop);
    return 0;
}
