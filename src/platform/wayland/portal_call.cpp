/*
 * Wraps the portal's two-step calls, where a method returns a request handle and the outcome
 * follows as a Response signal, into one blocking function that returns the results or throws. The
 * caller opens a connection with portal_bus_open(), takes a token from portal_token(), and gives
 * it both to portal_request() and, as handle_token, inside the arguments. The token lets the
 * signal's path be known before the call is made.
 */
#include "platform/wayland/portal_call.h"

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>

namespace ambrel::wayland {

namespace {

constexpr const char* REQUEST_IFACE = "org.freedesktop.portal.Request";
constexpr int CALL_MS = 5000;

// Follows the portal's naming rule: sender ":1.42" with token "t" ends in "/request/1_42/t".
std::string request_path(GDBusConnection* bus, const std::string& tok) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (auto& c : sender)
        if (c == '.') c = '_';
    return std::string(PORTAL_PATH) + "/request/" + sender + "/" + tok;
}

struct Answer {
    bool done = false;
    guint32 code = 2;
    GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
    auto* a = static_cast<Answer*>(data);
    // Only the first answer counts; a second would overwrite `results` and leak it.
    if (a->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    a->done = true;
    // The "@" yields a reference of our own, so the dictionary outlives the signal's parameters.
    g_variant_get(params, "(u@a{sv})", &a->code, &a->results);
}

guint listen(GDBusConnection* bus, const char* path, Answer* a) {
    return g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, REQUEST_IFACE, "Response", path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_response, a, nullptr);
}

}  // namespace

std::string portal_token() {
    // The counter keeps tokens distinct within the process, even if the random part repeats.
    static std::atomic<unsigned> n{0};
    std::random_device rd;
    return "ambrel_" + std::to_string(rd() & 0xffffff) + "_" + std::to_string(++n);
}

// Opens a connection separate from GLib's shared one. The caller owns it and must unref it.
GDBusConnection* portal_bus_open() {
    GError* err = nullptr;
    GDBusConnection* bus = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address)
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
    g_free(address);
    if (!bus) {
        std::string why = err ? err->message : "no session bus";
        if (err) g_error_free(err);
        throw std::runtime_error("the session bus cannot be reached: " + why);
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// `ctx` must be the thread's default context on entry, since GLib delivers a signal to the context
// that was the default at subscription. The caller owns the returned dictionary.
GVariant* portal_request(GDBusConnection* bus, GMainContext* ctx, const char* iface, const char* method,
                         GVariant* args, const std::string& tok, double secs) {
    Answer a;
    std::string path = request_path(bus, tok);
    // Listening before the call: the answer may come before the call returns.
    guint sub = listen(bus, path.c_str(), &a);
    GError* err = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, iface, method, args, G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, CALL_MS, nullptr, &err);
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(bus, sub);
        std::string why = err ? err->message : "no answer";
        if (err) g_error_free(err);
        throw std::runtime_error(std::string(method) + " failed: " + why);
    }
    const gchar* handle = nullptr;
    // `handle` points into `reply`, so the reply is released only after its last use.
    g_variant_get(reply, "(&o)", &handle);
    if (handle && path != handle) {  // an older portal chose its own path
        g_dbus_connection_signal_unsubscribe(bus, sub);
        sub = listen(bus, handle, &a);
    }
    g_variant_unref(reply);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    // Iterates without blocking and naps 2 ms when idle, so the deadline is still checked when
    // nothing arrives. `secs` starts after the method call has returned.
    while (!a.done && std::chrono::steady_clock::now() < until)
        if (!g_main_context_iteration(ctx, FALSE)) g_usleep(2000);
    // The subscription holds a pointer to `a` on this stack, so it ends before any return or
    // throw.
    g_dbus_connection_signal_unsubscribe(bus, sub);
    if (!a.done) throw std::runtime_error(std::string(method) + ": the portal did not answer");
    if (a.code != 0) {
        if (a.results) g_variant_unref(a.results);
        throw std::runtime_error(std::string(method) + ": " +
                                 (a.code == 1
                                      ? std::string("the person (or the desktop) cancelled it")
                                      : "the portal refused it (response " + std::to_string(a.code) + ")"));
    }
    return a.results;
}

void portal_close_session(GDBusConnection* bus, const std::string& session) {
    if (session.empty()) return;
    g_dbus_connection_call(bus, PORTAL_NAME, session.c_str(), PORTAL_SESSION_IFACE, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr, nullptr);
    // Close is sent without waiting for a reply; the flush gets it onto the bus before the caller
    // can drop the connection.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace ambrel::wayland
