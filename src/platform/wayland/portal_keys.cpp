/*
 * Sends keys over a desktop portal session that a background thread opens, and hands them to a
 * fallback sender once that opening has failed. The constructor starts the thread; Impl, shared by
 * the sender and the thread, carries a state that goes once from opening to open or refused. The
 * query methods and key() choose their path by that state, and key() first waits a while for it to
 * settle. The bus and session are written before the state turns open, so key() then reads them
 * without the lock.
 */
#include "platform/wayland/portal_keys.h"

#include <gio/gio.h>
#include <pthread.h>

#include <chrono>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/portal_call.h"

namespace ambrel::wayland {

namespace {

constexpr double ANSWER_SECS = 60.0;  // Start may show the person a dialog

// The result is a floating value that the "@a{sv}" of the Start call takes over, so it needs no
// unref here.
GVariant* options_with(const std::string& tok) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(tok.c_str()));
    return g_variant_builder_end(&b);
}

}  // namespace

// May outlive the sender: a detached opener still holds its own reference, and whichever side lets
// go last runs the destructor.
struct PortalKeySender::Impl {
    enum class State { opening, open, refused };
    std::mutex lock;
    std::condition_variable changed;
    State state = State::opening;
    GDBusConnection* bus = nullptr;
    GMainContext* ctx = nullptr;
    std::string session;
    std::unique_ptr<KeySender> next;
    std::string next_name;

    ~Impl() {
        if (bus) {
            portal_close_session(bus, session);
            g_object_unref(bus);
        }
        if (ctx) g_main_context_unref(ctx);
    }

    // Runs on the opener thread. Three requests follow one another, each waiting up to
    // ANSWER_SECS, so the state can stay opening for about 3 x 60 = 180 seconds. A failure leaves
    // bus and session in place for the destructor to release.
    void open() {
        ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        try {
            bus = portal_bus_open();
            // One token names the request, the other the session. Each later request takes a new
            // token, since the path of its answer is made from it.
            std::string tok = portal_token(), session_tok = portal_token();
            GVariantBuilder o;
            g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(tok.c_str()));
            g_variant_builder_add(&o, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_tok.c_str()));
            GVariant* r = portal_request(bus, ctx, REMOTE_DESKTOP_IFACE, "CreateSession",
                                         g_variant_new("(a{sv})", &o), tok, ANSWER_SECS);
            const gchar* s = nullptr;
            // The "&s" text belongs to r, so it is copied before r is released. The path check
            // matters because the "o" format in the next calls accepts only valid object paths.
            if (r && g_variant_lookup(r, "session_handle", "&s", &s) && s && g_variant_is_object_path(s))
                session = s;
            if (r) g_variant_unref(r);
            if (session.empty()) throw std::runtime_error("CreateSession: the portal gave no session");

            tok = portal_token();
            GVariantBuilder d;
            g_variant_builder_init(&d, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&d, "{sv}", "handle_token", g_variant_new_string(tok.c_str()));
            g_variant_builder_add(&d, "{sv}", "types", g_variant_new_uint32(REMOTE_KEYBOARD));
            r = portal_request(bus, ctx, REMOTE_DESKTOP_IFACE, "SelectDevices",
                               g_variant_new("(oa{sv})", session.c_str(), &d), tok, ANSWER_SECS);
            if (r) g_variant_unref(r);

            tok = portal_token();
            r = portal_request(bus, ctx, REMOTE_DESKTOP_IFACE, "Start",
                               g_variant_new("(os@a{sv})", session.c_str(), "", options_with(tok)), tok,
                               ANSWER_SECS);
            // Stays 0 when the answer lacks the entry, which then counts as a refusal. The test is
            // on one bit: 3 & 1 passes, 2 & 1 does not.
            guint32 devices = 0;
            if (r) g_variant_lookup(r, "devices", "u", &devices);
            if (r) g_variant_unref(r);
            if (!(devices & REMOTE_KEYBOARD)) throw std::runtime_error("Start: the desktop gave no keyboard");
            log("keys: the desktop portal's remote-desktop keyboard is open");
            std::lock_guard g(lock);
            state = State::open;
        } catch (...) {
            log("keys: the desktop portal's remote-desktop keyboard could not be used:",
                describe_current_exception() + "; " +
                    (next ? "using " + next_name + " instead"
                          : std::string("the words cannot be typed or pasted here")));
            std::lock_guard g(lock);
            state = State::refused;
        }
        g_main_context_pop_thread_default(ctx);
        changed.notify_all();
    }
};

bool PortalKeySender::offered() {
    if (!portal_version(REMOTE_DESKTOP_IFACE)) return false;
    return portal_property(REMOTE_DESKTOP_IFACE, "AvailableDeviceTypes") & REMOTE_KEYBOARD;
}

// The fallback is stored before the thread starts, so open() can read it without the lock. The
// thread captures the shared Impl and not this, which may be gone before it ends.
PortalKeySender::PortalKeySender(std::unique_ptr<KeySender> next, std::string next_name)
    : impl_(std::make_shared<Impl>()) {
    impl_->next = std::move(next);
    impl_->next_name = std::move(next_name);
    auto impl = impl_;
    opener_ = std::thread([impl] { impl->open(); });
    pthread_setname_np(opener_.native_handle(), "portal-keys");
}

PortalKeySender::~PortalKeySender() {
    // A desktop still asking the person must not hold up the end: the opener owns what it uses.
    if (opener_.joinable()) opener_.detach();
}

// Returns at once when the state is already settled. False means either refused or still opening,
// so key() looks at the state again to tell them apart.
bool PortalKeySender::wait_ready(double secs) {
    std::unique_lock g(impl_->lock);
    impl_->changed.wait_for(g, std::chrono::duration<double>(secs),
                            [&] { return impl_->state != Impl::State::opening; });
    return impl_->state == Impl::State::open;
}

// Still opening counts as available; only a refusal passes the question on to the fallback.
bool PortalKeySender::available() const {
    std::lock_guard g(impl_->lock);
    if (impl_->state == Impl::State::refused) return impl_->next && impl_->next->available();
    return true;
}

bool PortalKeySender::shift_changes_paste() const {
    std::lock_guard g(impl_->lock);
    if (impl_->state == Impl::State::refused && impl_->next) return impl_->next->shift_changes_paste();
    return true;  // the desktop's own keyboard state: a held Shift counts
}

// While the person is still answering the dialog, a key blocks for PORTAL_KEYS_WAIT_SECS (3.0) and
// then throws. After a refusal the wait ends at once and the fallback gets the key.
void PortalKeySender::key(int vk, bool down) {
    if (!wait_ready(PORTAL_KEYS_WAIT_SECS)) {
        std::unique_lock g(impl_->lock);
        if (impl_->state == Impl::State::opening)
            throw std::runtime_error("the desktop has not yet allowed the remote-desktop keyboard");
        if (!impl_->next) throw std::runtime_error("the desktop refused the remote-desktop keyboard");
        g.unlock();
        impl_->next->key(vk, down);
        return;
    }
    int code = evdev_of_vk(vk);
    if (!code) throw std::runtime_error("no key for virtual key " + std::to_string(vk));
    GError* err = nullptr;
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    // The call waits for the reply, up to 2000 ms, so a press is answered before the caller can
    // send its release. The last argument is 1 for down and 0 for up.
    GVariant* reply = g_dbus_connection_call_sync(
        impl_->bus, PORTAL_NAME, PORTAL_PATH, REMOTE_DESKTOP_IFACE, "NotifyKeyboardKeycode",
        g_variant_new("(oa{sv}iu)", impl_->session.c_str(), &o, code, down ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    if (!reply) {
        std::string why = err ? err->message : "no answer";
        if (err) g_error_free(err);
        throw std::runtime_error("the key could not be sent through the portal: " + why);
    }
    g_variant_unref(reply);
}

}  // namespace ambrel::wayland
