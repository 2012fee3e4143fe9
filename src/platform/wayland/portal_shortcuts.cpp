/*
 * Turns one portal shortcut into press and release events for the talk keys. start() creates a
 * session, subscribes to its signals, binds the shortcut and then hands the GLib context to a
 * listener thread, where the signals reach emit() and so the handler. Each start() builds a new
 * Impl and publishes it only after the binding succeeded; stop() takes it back and ends the
 * thread. lock_ guards the hook's own members, while held_lock guards the set of held keys that
 * key_down() reads from other threads.
 */
#include "platform/wayland/portal_shortcuts.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/portal_call.h"
#include "platform/wayland/sway_ipc.h"

namespace ambrel::wayland {

namespace {

constexpr const char* SHORTCUTS_IFACE = "org.freedesktop.portal.GlobalShortcuts";

}  // namespace

// Gives {"ctrl", "win"} as "CTRL+LOGO" and {"right ctrl", "A"} as "CTRL+a". An empty result means
// no preference, and start() then leaves preferred_trigger out.
std::string portal_trigger_of(const std::vector<std::string>& names) {
    // Modifiers by the portal's own names, keys by their keysym names; a side cannot be said.
    static const std::vector<std::pair<std::string, std::string>> named = {{"ctrl", "CTRL"},
                                                                           {"right ctrl", "CTRL"},
                                                                           {"win", "LOGO"},
                                                                           {"alt", "ALT"},
                                                                           {"right alt", "ALT"},
                                                                           {"shift", "SHIFT"},
                                                                           {"right shift", "SHIFT"},
                                                                           {"space", "space"},
                                                                           {"caps lock", "Caps_Lock"},
                                                                           {"tab", "Tab"},
                                                                           {"esc", "Escape"},
                                                                           {"pause", "Pause"},
                                                                           {"scroll lock", "Scroll_Lock"}};
    std::string out;
    for (auto& n : names) {
        std::string t;
        for (auto& [name, trigger] : named)
            if (name == n) t = trigger;
        // Only single-byte letters and digits pass here; a letter of several UTF-8 bytes has a
        // size above 1. The casts are needed because the cctype functions are undefined for
        // negative char values.
        if (t.empty() && n.size() == 1 && std::isalnum(static_cast<unsigned char>(n[0])))
            t = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(n[0]))));
        // One unknown name drops the whole trigger: {"ctrl", "f5"} cut down to "CTRL" would ask
        // for a different shortcut than the one set.
        if (t.empty()) return "";  // the person chooses in the desktop's dialog
        out += (out.empty() ? "" : "+") + t;
    }
    return out;
}

// State of one start(). The callbacks run on whichever thread is running ctx: the caller of
// start() while a request waits, the listener thread afterwards. That is why down and names have
// no lock, unlike held.
struct PortalKeyboardHook::Impl {
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    std::string session;
    std::vector<std::string> names;  // the talk keys that went down (or will)
    std::function<std::vector<std::string>()> current_names;
    Handler handler;
    guint activated = 0, deactivated = 0, closed = 0;
    std::atomic<bool> alive{false};
    std::mutex held_lock;
    std::set<int> held;
    bool down = false;

    // Also cleans up after a start() that threw half way: an id of 0 means that signal was not
    // subscribed. The subscriptions carry a raw pointer to this Impl, so they are removed before
    // it goes, and the bus is released last because the other steps use it.
    ~Impl() {
        if (bus) {
            if (activated) g_dbus_connection_signal_unsubscribe(bus, activated);
            if (deactivated) g_dbus_connection_signal_unsubscribe(bus, deactivated);
            if (closed) g_dbus_connection_signal_unsubscribe(bus, closed);
            portal_close_session(bus, session);
            g_object_unref(bus);
        }
        if (loop) g_main_loop_unref(loop);
        if (ctx) g_main_context_unref(ctx);
    }

    GVariant* request(const char* method, GVariant* args, const std::string& tok) {
        return portal_request(bus, ctx, SHORTCUTS_IFACE, method, args, tok, PORTAL_ANSWER_SECS);
    }

    // Reports changes only, so a second Activated without a Deactivated between them gives no
    // second press.
    void emit(bool now_down) {
        if (down == now_down) return;
        down = now_down;
        // The desktop's trigger stays what the person set there; the keys reported are the talk
        // keys of the settings at the press, and the same ones go up.
        if (now_down) {
            try {
                // If this throws, names keeps its earlier value and the press is still reported
                // with those keys.
                names = current_names();
            } catch (...) {
                log("talk keys:", describe_current_exception());
            }
        }
        for (auto& n : names) {
            KeyEvent e;
            e.vk = sway::vk_of_name(n);
            if (n.size() == 1) e.chr = n;
            e.down = now_down;
            {
                // The held set is updated before the handler runs, so a handler asking key_down()
                // sees the new state. The lock ends with this block because key_down() takes it
                // too.
                std::lock_guard g(held_lock);
                if (now_down)
                    held.insert(e.vk);
                else
                    held.erase(e.vk);
            }
            // Caught for each key, so that the remaining keys still get their event and no
            // exception travels through GLib's C code that called us.
            try {
                handler(e);
            } catch (...) {
                log("key listener:", describe_current_exception());
            }
        }
    }
};

namespace {

// Serves both signals and tells them apart by the member name. The type is checked first because
// g_variant_get needs a matching format.
void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                 GVariant* params, gpointer data) {
    auto* impl = static_cast<PortalKeyboardHook::Impl*>(data);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 stamp = 0;
    GVariant* options = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    // The "&" strings are borrowed from params, but "@a{sv}" gives a reference of our own, which
    // has to be released even though the options are not used.
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, &stamp, &options);
    if (options) g_variant_unref(options);
    if (impl->session != session || std::string(id) != PORTAL_TALK_SHORTCUT) return;
    impl->emit(std::string(member) == "Activated");
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
    auto* impl = static_cast<PortalKeyboardHook::Impl*>(data);
    log("talk keys: the desktop portal closed the global-shortcuts session");
    // The release comes first, so a talk key held at this moment does not stay down. Clearing the
    // session makes later shortcut signals fail the comparison in on_shortcut, and quitting the
    // loop ends the listener thread, after which running() is false.
    impl->emit(false);
    impl->session.clear();
    if (impl->loop) g_main_loop_quit(impl->loop);
}

}  // namespace

PortalKeyboardHook::PortalKeyboardHook() : version_(portal_version(SHORTCUTS_IFACE)) {}

PortalKeyboardHook::~PortalKeyboardHook() {
    stop();
}

void PortalKeyboardHook::watch_keys(std::function<std::vector<std::string>()> names) {
    std::lock_guard g(lock_);
    names_ = std::move(names);
}

// impl_ stays set after the portal closes the session, so alive is what tells whether the listener
// still runs.
bool PortalKeyboardHook::running() const {
    std::lock_guard g(lock_);
    return impl_ && impl_->alive.load();
}

bool PortalKeyboardHook::key_down(int vk) const {
    // The copied pointer keeps the Impl alive if stop() takes it away meanwhile, and lets lock_ go
    // before held_lock is taken.
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard g(lock_);
        impl = impl_;
    }
    if (!impl) return false;
    std::lock_guard g(impl->held_lock);
    return impl->held.count(vk) > 0;
}

// Blocks the caller through two requests of up to PORTAL_ANSWER_SECS each, so up to about 2 x 30 =
// 60 seconds. If anything throws, impl_ is still empty and the hook stays stopped.
void PortalKeyboardHook::start(Handler on_key) {
    stop();
    auto impl = std::make_shared<Impl>();
    impl->handler = std::move(on_key);
    {
        std::lock_guard g(lock_);
        impl->current_names = names_;
    }
    impl->names = impl->current_names();
    impl->bus = portal_bus_open();
    impl->ctx = g_main_context_new();
    impl->loop = g_main_loop_new(impl->ctx, FALSE);
    // GLib delivers a signal to the context that was the thread default at the time of
    // subscribing. Without this push the callbacks would not run in the loop made for them.
    g_main_context_push_thread_default(impl->ctx);
    try {
        std::string tok = portal_token(), session_tok = portal_token();
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(tok.c_str()));
        g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                              g_variant_new_string(session_tok.c_str()));
        GVariant* results = impl->request("CreateSession", g_variant_new("(a{sv})", &opts), tok);
        const gchar* session = nullptr;
        if (results) g_variant_lookup(results, "session_handle", "&s", &session);
        if (session) impl->session = session;
        if (results) g_variant_unref(results);
        if (impl->session.empty() || !g_variant_is_object_path(impl->session.c_str()))
            throw std::runtime_error("CreateSession: the portal gave no session");

        // Subscribed before the shortcut is bound, so a press right after the binding is not
        // missed.
        impl->activated = g_dbus_connection_signal_subscribe(
            impl->bus, PORTAL_NAME, SHORTCUTS_IFACE, "Activated", PORTAL_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut, impl.get(), nullptr);
        impl->deactivated = g_dbus_connection_signal_subscribe(
            impl->bus, PORTAL_NAME, SHORTCUTS_IFACE, "Deactivated", PORTAL_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut, impl.get(), nullptr);
        impl->closed = g_dbus_connection_signal_subscribe(
            impl->bus, PORTAL_NAME, PORTAL_SESSION_IFACE, "Closed", impl->session.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_closed, impl.get(), nullptr);

        std::string bind_tok = portal_token();
        std::string trigger = portal_trigger_of(impl->names);
        GVariantBuilder info;
        g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string("Hold to talk"));
        if (!trigger.empty())
            g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        // Adding &info ends that builder and puts its entries into this one, so info is not to be
        // used again. The same holds for the builders passed to g_variant_new.
        g_variant_builder_add(&shortcuts, "(sa{sv})", PORTAL_TALK_SHORTCUT, &info);
        GVariantBuilder bind_opts;
        g_variant_builder_init(&bind_opts, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&bind_opts, "{sv}", "handle_token", g_variant_new_string(bind_tok.c_str()));
        GVariant* bound = impl->request(
            "BindShortcuts",
            g_variant_new("(oa(sa{sv})sa{sv})", impl->session.c_str(), &shortcuts, "", &bind_opts), bind_tok);
        // An answer alone is not enough: the talk shortcut has to be in the returned list,
        // otherwise start() fails.
        bool has_talk = false;
        GVariant* list =
            bound ? g_variant_lookup_value(bound, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
        std::string given;
        if (list) {
            GVariantIter it;
            g_variant_iter_init(&it, list);
            const gchar* id = nullptr;
            GVariant* props = nullptr;
            // Each round gives a new reference to props, released at the end of the round; leaving
            // the loop early would leak it. The description is borrowed from props, so it is
            // copied into given first.
            while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
                if (std::string(id) == PORTAL_TALK_SHORTCUT) {
                    has_talk = true;
                    const gchar* desc = nullptr;
                    if (g_variant_lookup(props, "trigger_description", "&s", &desc) && desc) given = desc;
                }
                g_variant_unref(props);
            }
            g_variant_unref(list);
        }
        if (bound) g_variant_unref(bound);
        if (!has_talk) throw std::runtime_error("BindShortcuts: the portal did not bind the talk shortcut");
        log("talk keys: the desktop portal's global shortcut \"" + std::string(PORTAL_TALK_SHORTCUT) +
            "\" (asked for " + (trigger.empty() ? std::string("keys of the desktop's choice") : trigger) +
            (given.empty() ? "" : ", the desktop gives " + given) + ")");
    } catch (...) {
        // Needed on this path too, or the caller's thread would keep ctx as its default context.
        g_main_context_pop_thread_default(impl->ctx);
        throw;
    }
    g_main_context_pop_thread_default(impl->ctx);
    // Set before the thread exists: setting it afterwards could overwrite the false of a listener
    // that has already ended.
    impl->alive = true;
    std::lock_guard g(lock_);
    impl_ = impl;
    thread_ = std::thread([impl] {
        g_main_context_push_thread_default(impl->ctx);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->ctx);
        impl->alive = false;
    });
    pthread_setname_np(thread_.native_handle(), "key-listener");
}

// The members are moved out under the lock but the join happens outside it, since a handler on the
// listener thread may call running() or key_down(), which take the same lock. When the handler
// itself calls stop(), a join would wait for its own thread, so the thread is detached and its
// captured pointer keeps the Impl alive.
void PortalKeyboardHook::stop() {
    std::shared_ptr<Impl> impl;
    std::thread t;
    {
        std::lock_guard g(lock_);
        impl = std::move(impl_);
        t = std::move(thread_);
    }
    if (impl && impl->loop) g_main_loop_quit(impl->loop);
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

}  // namespace ambrel::wayland
