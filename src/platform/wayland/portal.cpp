/*
 * Reads one portal property with a blocking D-Bus call and turns every failure into 0, so a caller
 * cannot tell a missing property from one that is 0.
 */
#include "platform/wayland/portal.h"

#include <gio/gio.h>

namespace ambrel::wayland {

namespace {

// Milliseconds to wait for the reply.
constexpr int CALL_MS = 500;

}  // namespace

unsigned portal_property(const char* iface, const char* name) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        if (err) g_error_free(err);
        return 0;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_MS, nullptr, &err);
    unsigned out = 0;
    if (reply) {
        GVariant* v = nullptr;
        // Get wraps its value in a variant; a value of a type other than uint32 leaves the result
        // at 0.
        g_variant_get(reply, "(v)", &v);
        if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
        if (v) g_variant_unref(v);
        g_variant_unref(reply);
    }
    if (err) g_error_free(err);
    // Gives up only our reference; the session connection is shared within the process.
    g_object_unref(bus);
    return out;
}

}  // namespace ambrel::wayland

namespace ambrel::wayland {

unsigned portal_version(const char* iface) {
    return portal_property(iface, "version");
}

}  // namespace ambrel::wayland
