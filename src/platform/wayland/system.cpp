// open_system() of the Linux build: the X11 services in an X11 session; in a Wayland session the
// compositor's own protocols where it has them, each piece logged with what it got.
#include "platform/system.h"

#include <cstdlib>
#include <stdexcept>

#include "core/log.h"
#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/key_chain.h"
#include "platform/wayland/layer_bar.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/portal_keys.h"
#include "platform/wayland/portal_shortcuts.h"
#include "platform/wayland/session.h"
#include "platform/wayland/sway_hook.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/uinput_keys.h"
#include "platform/wayland/wl_clipboard.h"
#include "platform/wayland/wl_connection.h"
#include "platform/wayland/wl_desktop.h"
#include "platform/wayland/wl_keys.h"
#include "platform/x11/atspi_box.h"
#include "platform/x11/atspi_find.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_system.h"

namespace ambrel {

namespace {

// A hook with no way to see the keys here: it says why when asked to start.
class NoKeyboardHook final : public KeyboardHook {
  public:
    // Keeps the reason so that start can give it to the caller as its error.
    explicit NoKeyboardHook(std::string why) : why_(std::move(why)) {}
    bool available() const override { return false; }
    void start(Handler) override { throw std::runtime_error(why_); }
    void stop() override {}
    bool running() const override { return false; }

  private:
    std::string why_;
};

// Fills the place of a sender so that System::keys is set even when nothing can send; each key
// call then fails with a message.
class NoKeySender final : public KeySender {
  public:
    bool available() const override { return false; }
    void key(int, bool) override { throw std::runtime_error("no way to send keys in this Wayland session"); }
};

// A variable that is set but empty counts as unset.
const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

const char* const NO_TALK_KEYS =
    "talk keys: no way to see them in this Wayland session: no key bindings over IPC, and the input "
    "devices cannot be read (a person in the 'input' group can read them: sudo usermod -aG input $USER, "
    "then sign in again)";

System open_wayland_system() {
    using namespace wayland;
    log("session: Wayland (WAYLAND_DISPLAY=" + std::string(env_or("WAYLAND_DISPLAY", "wayland-0")) +
        ", XDG_SESSION_TYPE=" + env_or("XDG_SESSION_TYPE", "unset") + ", XWayland " +
        (std::getenv("DISPLAY") ? std::string("at ") + std::getenv("DISPLAY") : "not running") + ")");
    // DISPLAY being set is the only sign of XWayland used here; the X11 fallbacks below depend on
    // it.
    bool xwayland = std::getenv("DISPLAY") != nullptr;
    System s;

    std::string sway_socket = sway::socket_path();
    auto sway_hook = sway_socket.empty() ? nullptr : std::make_unique<SwayKeyboardHook>(sway_socket);
    // The ways to see the talk keys, tried in this order when the hook starts.
    std::vector<ChainKeyboardHook::Link> links;
    auto portal = std::make_unique<PortalKeyboardHook>();
    if (portal->available()) {
        log("talk keys: the desktop portal's global shortcuts (version " + std::to_string(portal->version()) +
            "), tried first");
        // Taken before the move, which leaves portal null. The object itself stays where it is, so
        // the pointer holds for as long as the hook lives, and the link carries both the hook and
        // the function that uses it.
        auto* h = portal.get();
        links.push_back({"the desktop portal's global shortcuts", std::move(portal),
                         [h](int vk) { return h->key_down(vk); }});
    } else {
        log("talk keys: the desktop portal offers no global shortcuts here");
    }
    // The input devices are tried only if sway's bindings are not available; the portal's link,
    // when there is one, stays ahead of either.
    if (sway_hook && sway_hook->available()) {
        log("talk keys: sway's key bindings over its IPC (press and --release)");
        auto* h = sway_hook.get();
        links.push_back({"sway's key bindings over its IPC", std::move(sway_hook),
                         [h](int vk) { return h->key_down(vk); }});
    } else {
        if (!sway_socket.empty()) log("talk keys: sway's IPC socket does not answer");
        auto evdev = std::make_unique<EvdevKeyboardHook>();
        if (evdev->available()) {
            log("talk keys: the keyboards' input devices (evdev); only the talk keys are passed on");
            auto* h = evdev.get();
            links.push_back({"the keyboards' input devices (evdev)", std::move(evdev),
                             [h](int vk) { return h->key_down(vk); }});
        } else {
            std::string why = std::string(NO_TALK_KEYS) + " (" + evdev->why_not() + ")";
            log(why);
            // With a portal link in the list the chain below becomes the hook instead. So s.hook
            // is set exactly once: here when there are no links, below when there are.
            if (links.empty()) s.hook = std::make_unique<NoKeyboardHook>(why);
        }
    }
    // Without a link no key is ever reported as down.
    std::function<bool(int)> key_state = [](int) { return false; };
    if (!links.empty()) {
        auto chain = std::make_unique<ChainKeyboardHook>(std::move(links));
        auto* h = chain.get();
        // Holds a plain pointer to the chain that s.hook owns, so key_state must not be called
        // once that hook is gone.
        key_state = [h](int vk) { return h->key_down(vk); };
        s.hook = std::move(chain);
    }
    // From here on an empty sway_socket means "no sway": a socket that takes no connection is
    // treated like one that was never named, and the window in front is then asked of XWayland.
    // The connection made for this test closes at once.
    if (!sway_socket.empty() && !sway::Ipc(sway_socket).ok()) sway_socket.clear();

    auto keys = std::make_unique<WlKeySender>();
    if (keys->available()) {
        log("keys: the compositor's virtual keyboard (zwp_virtual_keyboard_v1)");
        s.keys = std::move(keys);
    } else {
        // The last resorts, in order; behind the portal's keyboard when the desktop offers one.
        std::unique_ptr<KeySender> fallback;
        std::string fallback_name;
        // Stays owned here unless it becomes the fallback, so why_not() can still be asked in the
        // branches below that report its failure.
        auto uinput = std::make_unique<UinputKeySender>();
        if (uinput->available()) {
            fallback = std::move(uinput);
            fallback_name = "a uinput keyboard (/dev/uinput)";
        } else if (xwayland) {
            fallback = std::make_unique<x11::X11KeySender>();
            fallback_name =
                "XTest through XWayland, which reaches XWayland programs only (" + uinput->why_not() + ")";
        }
        // The portal's keyboard needs consent that may be refused, so it takes the fallback along.
        // That may be null, in which case the log names no second way.
        if (PortalKeySender::offered()) {
            log("keys: no virtual-keyboard protocol here; the desktop portal's remote-desktop keyboard "
                "(version " +
                std::to_string(portal_version(REMOTE_DESKTOP_IFACE)) + "), asked for in the background" +
                (fallback ? "; if refused, " + fallback_name : std::string()));
            s.keys = std::make_unique<PortalKeySender>(std::move(fallback), fallback_name);
        } else {
            log("keys: no virtual-keyboard protocol here, and the desktop portal offers no remote-desktop "
                "keyboard");
            if (fallback) {
                log("keys: " + fallback_name);
                s.keys = std::move(fallback);
            } else {
                // Reached only when fallback is null, which means uinput was not moved away and
                // can still say why it failed.
                log("keys: none: the words cannot be typed or pasted here (" + uinput->why_not() + ")");
                s.keys = std::make_unique<NoKeySender>();
            }
        }
    }

    auto clip = std::make_unique<WlClipboard>();
    if (clip->available()) {
        log(std::string("clipboard: data-control (") + clip->protocol() +
            "): read, served and restored in every format");
        s.clipboard = std::move(clip);
    } else if (xwayland) {
        log("clipboard: no data-control protocol here; XWayland's clipboard, which Wayland programs see only "
            "through its bridge: the paste may not reach them, and what they hold is neither read nor "
            "changed");
        s.clipboard = std::make_unique<x11::X11Clipboard>();
    } else {
        log("clipboard: no data-control protocol and no XWayland here: the clipboard is out of reach, so "
            "nothing "
            "is pasted and the person's clipboard is left as it is");
        s.clipboard = std::move(clip);  // unavailable: every use fails plainly
    }

    // The X11 desktop is handed over whether or not XWayland runs; the sway socket and key_state
    // add what sway and the hook know.
    s.desktop = std::make_unique<WaylandDesktop>(std::make_unique<x11::X11Desktop>(), sway_socket, key_state);
    log(sway_socket.empty() ? "window in front: XWayland's (only XWayland windows are known)"
                            : "window in front: sway's IPC");
    if (!sway_socket.empty()) {
        // The accessibility bus knows no windows: the compositor says which one is in front.
        x11::set_front_source([sway_socket]() -> std::optional<x11::Front> {
            // Opens a new connection for each question, so calls share no buffer and a restarted
            // or lost connection does not linger. The path is captured by value because this
            // function has returned by the time the source is asked.
            sway::Ipc ipc(sway_socket);
            if (!ipc.ok()) return std::nullopt;
            std::optional<sway::Focused> f;
            try {
                f = sway::focused_of(ipc.request(sway::GET_TREE, "", 1.0));
            } catch (...) {
                // A timeout, a closed connection or an unreadable reply becomes "no window known"
                // and does not reach the caller as an exception.
                return std::nullopt;
            }
            if (!f) return std::nullopt;
            // The id is sway's own number for the window put into X11's type; it is not an X11
            // window and means nothing to Xlib calls.
            return x11::Front{static_cast<Window>(f->id), f->pid, f->app, f->title};
        });
    }
    s.focused = std::make_unique<x11::AtspiFocusedBox>(x11::shared_access());
    s.screen = std::make_unique<x11::AtspiScreenText>(x11::shared_access());
    log("focused box and screen words: AT-SPI");
    // Only the log line depends on this check; nothing in the System is set from it.
    log(compositor_has("zwlr_foreign_toplevel_manager_v1")
            ? "window titles for meeting detection: foreign-toplevel (zwlr_foreign_toplevel_manager_v1)"
            : "window titles for meeting detection: none here (no foreign-toplevel protocol); the sound "
              "streams decide");

    // The bar: our own surface on the overlay layer where there is layer-shell (the bar logs
    // which way it is shown once it has tried); else a Qt window, through XWayland where it runs.
    if (xwayland && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Reads the variable back after the line above, which sets it only when it is missing, so a
    // choice made by the person stands and makes this false unless it is "xcb". The xwayland test
    // must come first: without XWayland the variable may be unset, and a string cannot be built
    // from null. Qt reads the variable when its application object is made, so this function has
    // to run before that.
    s.bar_unmanaged = xwayland && std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb";
    bool layer_shell = compositor_has("zwlr_layer_shell_v1");
    if (layer_shell)
        s.bar_surface = [](BarPointerEvents events) -> std::unique_ptr<BarSurface> {
            // Runs when the bar is opened, not here. The protocol being offered does not promise a
            // surface: on failure the reason is logged and the caller gets null.
            std::string why;
            auto bar = open_layer_bar(std::move(events), why);
            if (!bar) log("bar: no surface on the overlay layer (" + why + ")");
            return bar;
        };
    else if (xwayland)
        log("bar: an XWayland window kept above (placed by itself, outside the window manager), never "
            "focused (the compositor has no layer-shell)");
    else
        log("bar: no XWayland and no layer-shell here; the bar is an ordinary Wayland window, placed where "
            "the compositor puts it");
    return s;
}

}  // namespace

// Any session kind other than Wayland gets the X11 services. The environment is passed in as a
// function, so session_of does not read it by itself.
System open_system() {
    using namespace wayland;
    Session kind = session_of([](const char* n) { return std::getenv(n); });
    if (kind == Session::wayland) return open_wayland_system();
    return x11::open_x11_system();
}

}  // namespace ambrel
