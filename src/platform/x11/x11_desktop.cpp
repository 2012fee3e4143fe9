#include "platform/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/x11/desktop_proxy.h"
#include "platform/x11/keymap.h"
#include "platform/x11/xprops.h"

namespace ambrel::x11 {

namespace fs = std::filesystem;

namespace {

// Xlib hands 32-bit property items over as C longs, whatever the width of long, so callers get
// longs even for atoms and windows.
std::vector<long> longs_of(Display* dpy, Window w, Atom prop, Atom type) {
    return long_prop(dpy, w, prop, type, 1024);
}

std::string string_of(Display* dpy, Window w, Atom prop, Atom type) {
    return text_prop(dpy, w, prop, type, 65536);
}

// Right and bottom edges are exclusive, so rectangles that only touch do not overlap: one ending
// at x 1920 and one starting there give false.
bool overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Squared distance from the point to the nearest pixel of the rectangle, 0 inside it. The right
// and bottom edges are exclusive, hence the + 1: for a rectangle 0..1920 wide, x 1919 gives 0, x
// 1920 gives 1 and x 1925 gives 6, that is 36 when y is inside.
long distance2(const Rect& r, Point p) {
    long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

}  // namespace

X11Desktop::X11Desktop() {
    if (!conn_.ok()) return;
    int ev, err;
    // Asked once here; last_input_tick() gives no answer when the extension is absent. The event
    // and error bases are required outputs that nothing uses.
    screensaver_ = XScreenSaverQueryExtension(conn_.get(), &ev, &err);
}

X11Desktop::~X11Desktop() {
    // Closing the bound socket frees its name, so another process can then claim it.
    if (instance_fd_ >= 0) close(instance_fd_);
}

// Takes no lock, because monitor_work_area() calls it with lock_ already held. XQueryPointer
// returns False when the pointer is on another screen of the display, which gives none here.
std::optional<Point> X11Desktop::pointer() {
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(conn_.get(), conn_.root(), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return Point{rx, ry};
}

std::optional<Point> X11Desktop::cursor_pos() {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return std::nullopt;
    return pointer();
}

// The list is never empty: without any RandR monitor the whole screen stands in as one.
// monitor_work_area() relies on that when it takes front().
std::vector<Rect> X11Desktop::monitors() {
    std::vector<Rect> out;
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(conn_.get(), conn_.root(), True, &n);
    for (int i = 0; m && i < n; ++i)
        out.push_back({m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    if (m) XRRFreeMonitors(m);
    if (out.empty()) {
        Screen* s = DefaultScreenOfDisplay(conn_.get());
        out.push_back({0, 0, WidthOfScreen(s), HeightOfScreen(s)});
    }
    return out;
}

std::optional<Rect> X11Desktop::work_area() {
    auto area = longs_of(conn_.get(), conn_.root(), conn_.atom("_NET_WORKAREA"), XA_CARDINAL);
    if (area.size() < 4) return std::nullopt;
    auto current = longs_of(conn_.get(), conn_.root(), conn_.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // The property holds x, y, width, height for one desktop after another. Desktop 2 reads items
    // 8 to 11 and so needs 12 of them; a window manager that publishes only one set of four gets
    // desktop 0 used instead.
    std::size_t d = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
    if (area.size() < 4 * (d + 1)) d = 0;
    long x = area[4 * d], y = area[4 * d + 1], w = area[4 * d + 2], h = area[4 * d + 3];
    return Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w), static_cast<int>(y + h)};
}

Rect X11Desktop::monitor_work_area(std::optional<Point> at) {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return {};
    Point p = at ? *at : pointer().value_or(Point{0, 0});
    auto mons = monitors();
    Rect best = mons.front();
    // A point inside a monitor has distance 0 and picks it; a point outside them all picks the
    // nearest. The strict comparison keeps the earlier monitor on a tie.
    for (auto& r : mons)
        if (distance2(r, p) < distance2(best, p)) best = r;
    // _NET_WORKAREA spans every monitor; the monitor less the panels is their intersection.
    if (auto wa = work_area(); wa && overlap(*wa, best)) {
        // For a monitor 1920..3840 by 0..1080 and a work area 0..3840 by 32..1080 this gives 1920,
        // 32, 3840, 1080. Without an overlap the intersection would be inside out, so the whole
        // monitor is returned instead.
        return {std::max(best.left, wa->left), std::max(best.top, wa->top), std::min(best.right, wa->right),
                std::min(best.bottom, wa->bottom)};
    }
    return best;
}

bool X11Desktop::point_on_a_monitor(Point p) {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return false;
    // Exclusive right and bottom edges give a point on a shared border to one monitor only: x 1920
    // belongs to the one that starts there.
    for (auto& r : monitors())
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return true;
    return false;
}

// Milliseconds of the monotonic clock cut to 32 bits, so the value wraps after about 49.7 days.
// Compare two ticks by their unsigned difference, not by which is larger.
std::uint32_t X11Desktop::tick() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
              static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
    return static_cast<std::uint32_t>(ms);
}

std::optional<std::uint32_t> X11Desktop::last_input_tick() {
    std::lock_guard g(lock_);
    if (!conn_.ok() || !screensaver_) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::uint32_t> out;
    // The server reports milliseconds since the last input, turned here into a moment on the
    // tick() scale. The subtraction may wrap, and that is fine: tick 100 less idle 500 gives
    // 4294966896, and a later tick of 150 less that is still 550.
    if (XScreenSaverQueryInfo(conn_.get(), conn_.root(), info))
        out = tick() - static_cast<std::uint32_t>(info->idle);
    XFree(info);
    return out;
}

bool X11Desktop::key_down(int vk) {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return false;
    char keys[32];
    XQueryKeymap(conn_.get(), keys);
    // One vk can stand for several keysyms, and any of them held down is enough. XQueryKeymap
    // fills one bit for each of 256 key codes: code 38 is byte 4, bit 6. Code 0 means that no key
    // produces the keysym, so it is not looked up.
    for (KeySym sym : keysyms_of(vk)) {
        KeyCode code = XKeysymToKeycode(conn_.get(), sym);
        if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
}

// Returns None when no window is active. Callers must hold lock_ and clear errors afterwards,
// since the window found may already be gone.
Window X11Desktop::active_window() {
    auto a = longs_of(conn_.get(), conn_.root(), conn_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // A window manager that keeps _NET_ACTIVE_WINDOW knows best, "none" included.
    if (!a.empty()) return static_cast<Window>(a[0]);
    Window focus = None;
    int revert;
    XGetInputFocus(conn_.get(), &focus, &revert);
    // PointerRoot is a mode in which the focus follows the pointer, not a window, so it must not
    // reach the walk below.
    if (focus == None || focus == PointerRoot || focus == conn_.root()) return None;
    // The focus may sit on a child of the application's top-level window: walk up to it.
    Atom wm_class = XA_WM_CLASS;
    // The first window on the way up with a WM_CLASS wins, as applications set it on their
    // top-level windows. If the walk reaches the root or a query fails, the focus window itself is
    // returned.
    for (Window w = focus; w && w != conn_.root();) {
        if (!string_of(conn_.get(), w, wm_class, XA_STRING).empty()) return w;
        Window root, parent;
        Window* kids = nullptr;
        unsigned n;
        if (!XQueryTree(conn_.get(), w, &root, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        w = parent;
    }
    return focus;
}

std::string X11Desktop::foreground_title() {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return "";
    Window w = active_window();
    if (!w) return "";
    std::string t = string_of(conn_.get(), w, conn_.atom("_NET_WM_NAME"), conn_.atom("UTF8_STRING"));
    // Older programs set only WM_NAME, whose type varies, so any type is accepted.
    if (t.empty()) t = string_of(conn_.get(), w, XA_WM_NAME, AnyPropertyType);
    take_error();
    return t;
}

std::string X11Desktop::foreground_class() {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return "";
    Window w = active_window();
    if (!w) return "";
    std::string out;
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(conn_.get(), w, &hint)) {
        if (hint.res_class) out = hint.res_class;
        // Xlib allocates both strings, so each is freed even though only the class is used, and
        // only after it has been copied.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    take_error();
    return out;
}

std::uint64_t X11Desktop::foreground_window() {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return 0;
    Window w = active_window();
    take_error();
    return static_cast<std::uint64_t>(w);
}

// Asks the active window's program for a sign of life and waits up to `ms` for it. lock_ is held
// all that time, so other calls that need it wait too. No active window counts as no answer.
bool X11Desktop::answers(int ms) {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return false;
    Display* dpy = conn_.get();
    Window w = active_window();
    if (!w) return false;
    // Drops an error left by earlier requests, so that the check after XGetWMProtocols speaks of
    // this window only.
    take_error();
    Atom* protos = nullptr;
    int n = 0;
    bool ping = false;
    Atom net_ping = conn_.atom("_NET_WM_PING");
    if (XGetWMProtocols(dpy, w, &protos, &n)) {
        for (int i = 0; i < n; ++i) ping = ping || protos[i] == net_ping;
        XFree(protos);
    }
    if (take_error()) return false;  // the window is gone
    if (!ping) {
        // No ping protocol: the best we can know is that the window still exists.
        XWindowAttributes attrs;
        bool ok = XGetWindowAttributes(dpy, w, &attrs) != 0;
        return ok && !take_error();
    }
    // The client answers by sending the message back to the root window (toolkits differ in the
    // mask they send it with).
    XSelectInput(dpy, conn_.root(), SubstructureNotifyMask | StructureNotifyMask);
    // Client message items travel as 32 bits and come back sign-extended into a long. With bit 31
    // set the stamp would return negative on a 64-bit system and fail the comparison below, so it
    // is masked off.
    long stamp = static_cast<long>(tick() & 0x7fffffff);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = conn_.atom("WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(net_ping);
    ev.xclient.data.l[1] = stamp;
    ev.xclient.data.l[2] = static_cast<long>(w);
    // With an empty mask the server delivers the event to the client that created the window,
    // whatever events that client selected.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool answered = false;
    while (!answered) {
        // Empty Xlib's queue before polling: events it has already read from the socket would not
        // wake poll().
        while (!answered && XPending(dpy)) {
            XEvent got;
            XNextEvent(dpy, &got);
            // Other messages reach the root as well, so all three items must match. The stamp
            // rejects a late answer to an earlier ping, the window an answer for another one.
            if (got.type == ClientMessage && static_cast<Atom>(got.xclient.data.l[0]) == net_ping &&
                got.xclient.data.l[1] == stamp && static_cast<Window>(got.xclient.data.l[2]) == w)
                answered = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // Tested after the queue is drained, so an answer already there counts even when the time
        // is up.
        if (answered || left.count() <= 0) break;
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        // The result is not needed: after a timeout, a signal or new data the loop looks at the
        // queue and the clock again.
        poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    }
    // Deselect first, then sync and discard; the other way round, new root events could still
    // queue up. The discard empties the connection's whole queue, so nothing else may depend on
    // events waiting there.
    XSelectInput(dpy, conn_.root(), NoEventMask);
    XSync(dpy, True);  // drop whatever arrived meanwhile
    take_error();
    return answered;
}

// False means that the name was still taken after `wait` seconds; true means that it is ours or
// that there is no telling. Once claimed, later calls return true at once, whatever the name. The
// sleeps happen under instance_lock_, not lock_, so desktop queries go on meanwhile.
bool X11Desktop::single_instance(const std::string& name, double wait) {
    std::lock_guard g(instance_lock_);
    if (instance_fd_ >= 0) return true;
    // An abstract socket dies with its process, like a mutex handle; one per user and desktop
    // session (the X display), as a session-local mutex is.
    std::string addr = name + "." + std::to_string(getuid());
    if (conn_.ok()) {
        std::string display = DisplayString(conn_.get());
        if (auto colon = display.rfind(':'); colon != std::string::npos) {
            // Searching from the colon spares dots in a host name: "my.host:0.1" becomes
            // "my.host:0".
            auto dot = display.find('.', colon);
            if (dot != std::string::npos) display.erase(dot);  // every screen of one display is one session
        }
        addr += "." + display;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which marks an abstract name on Linux. Such a name is
    // as long as the address length says, without a terminator, so salen must count exactly that
    // zero byte and the name; extra zeros would make a different name.
    std::size_t len = std::min(addr.size(), sizeof(sa.sun_path) - 1);
    std::memcpy(sa.sun_path + 1, addr.data(), len);
    auto salen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;  // cannot tell: run
        // The bind is itself the test: the kernel lets one socket have the name, so two processes
        // starting together cannot both succeed.
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), salen) == 0) {
            listen(fd, 1);
            instance_fd_ = fd;
            return true;
        }
        // Saved before close(), which may change errno.
        int err = errno;
        close(fd);
        if (err != EADDRINUSE) return true;
        // Checked after a failed try, so even a wait of 0 tries once. Tries are half a second
        // apart: a wait of 0.6 gives up at about 1.0, after the third.
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited >= wait) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

Window X11Desktop::top_level(Window w) {
    // The child of the root that holds the window (the window manager's frame, when it adds one).
    for (int depth = 0; w && depth < 64; ++depth) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        // A failed query means that the window has gone. The depth limit ends the walk even if
        // windows are being reparented under it.
        if (!XQueryTree(conn_.get(), w, &root, &parent, &kids, &n)) return None;
        if (kids) XFree(kids);
        if (parent == root || parent == None) return w;
        w = parent;
    }
    return None;
}

// The window with its frame, in root coordinates; none when it has gone.
std::optional<Rect> X11Desktop::frame_rect(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(conn_.get(), w, &a) || take_error()) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    // The attributes give a position relative to the parent, which may be the window manager's
    // frame, so the origin is translated to the root.
    if (!XTranslateCoordinates(conn_.get(), w, conn_.root(), 0, 0, &x, &y, &child) || take_error())
        return std::nullopt;
    Rect r{x, y, x + a.width, y + a.height};
    // Left, right, top, bottom: what the window manager draws around the client.
    auto ext = longs_of(conn_.get(), w, conn_.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    // A client at 100, 130 sized 800 by 600 with extents 1, 1, 30, 1 becomes 99, 100, 901, 731.
    // Without the property the client's own rectangle stands.
    if (ext.size() == 4) {
        r.left -= static_cast<int>(ext[0]);
        r.right += static_cast<int>(ext[1]);
        r.top -= static_cast<int>(ext[2]);
        r.bottom += static_cast<int>(ext[3]);
    }
    return r;
}

std::vector<long> X11Desktop::wm_state(Window w) {
    return longs_of(conn_.get(), w, conn_.atom("_NET_WM_STATE"), XA_ATOM);
}

// Collects the windows above this one, nearest first, and leaves the verdict to buried_under(). A
// window that cannot be measured is reported as not buried.
bool X11Desktop::buried(std::uintptr_t id) {
    std::lock_guard g(lock_);
    if (!conn_.ok() || !id) return false;
    Display* dpy = conn_.get();
    auto me = static_cast<Window>(id);
    take_error();
    auto mine = frame_rect(me);
    if (!mine) return false;
    auto has = [](const std::vector<long>& list, Atom a) {
        return std::find(list.begin(), list.end(), static_cast<long>(a)) != list.end();
    };
    const Atom above_state = conn_.atom("_NET_WM_STATE_ABOVE"), hidden = conn_.atom("_NET_WM_STATE_HIDDEN"),
               fullscreen = conn_.atom("_NET_WM_STATE_FULLSCREEN"),
               dock = conn_.atom("_NET_WM_WINDOW_TYPE_DOCK");
    std::vector<StackedWindow> over;  // nearest first
    auto stack = longs_of(dpy, conn_.root(), conn_.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // Everything after our own entry lies above us. A missing property gives an empty list, so
    // that case and a window the manager does not list both take the other branch.
    auto at = std::find(stack.begin(), stack.end(), static_cast<long>(me));
    if (at != stack.end()) {
        // The window manager's list, bottom to top.
        for (auto it = at + 1;
             it != stack.end() && over.size() < static_cast<std::size_t>(BURIED_MAX_WINDOWS); ++it) {
            auto w = static_cast<Window>(*it);
            XWindowAttributes a;
            // A window closed since the list was read is skipped and does not count towards the
            // limit.
            if (!XGetWindowAttributes(dpy, w, &a) || take_error()) continue;
            auto rect = frame_rect(w);
            if (!rect) continue;
            auto state = wm_state(w);
            auto type = longs_of(dpy, w, conn_.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
            StackedWindow sw;
            sw.rect = *rect;
            sw.visible = a.map_state == IsViewable;
            sw.minimised = has(state, hidden);
            // Panels and full-screen windows sit in layers of their own, like the taskbar does.
            sw.topmost = has(state, above_state) || has(state, fullscreen) || has(type, dock);
            over.push_back(sw);
        }
    } else {
        // No window manager list: the X server's own stacking of the root's children, bottom to top.
        Window top = top_level(me);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!top || !XQueryTree(dpy, conn_.root(), &root, &parent, &kids, &n)) return false;
        bool past = false;
        for (unsigned i = 0; i < n && over.size() < static_cast<std::size_t>(BURIED_MAX_WINDOWS); ++i) {
            if (kids[i] == top) {
                past = true;
                continue;
            }
            if (!past) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, kids[i], &a) || take_error()) continue;
            StackedWindow sw;
            // For a child of the root, x and y are already root coordinates of the outer corner.
            // The width leaves out the border, which is on both sides: 100 wide with a border of 2
            // covers 104.
            sw.rect = {a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width};
            sw.visible = a.map_state == IsViewable;
            sw.topmost = a.override_redirect;  // menus and tips come and go by themselves
            over.push_back(sw);
        }
        if (kids) XFree(kids);
    }
    take_error();
    return buried_under(*mine, over);
}

bool X11Desktop::raise_topmost(std::uintptr_t id) {
    auto me = static_cast<Window>(id);
    {
        // Held for the requests only: buried() below takes lock_ itself.
        std::lock_guard g(lock_);
        if (!conn_.ok() || !id) return false;
        Display* dpy = conn_.get();
        take_error();
        // Always-on-top off and on again, so the window manager restacks it at the top of its layer.
        const Atom state = conn_.atom("_NET_WM_STATE"), above = conn_.atom("_NET_WM_STATE_ABOVE");
        for (long action : {0L /* remove */, 1L /* add */}) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = me;
            ev.xclient.message_type = state;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = action;
            ev.xclient.data.l[1] = static_cast<long>(above);
            ev.xclient.data.l[3] = 1;  // from a normal application
            // Window managers listen for state changes on the root window through these two masks,
            // so the message goes there and only names our window.
            XSendEvent(dpy, conn_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        }
        // Raising a framed client would only reorder it inside its frame, so the root's child is
        // raised.
        if (Window top = top_level(me)) XRaiseWindow(dpy, top);
        // Requests are buffered and errors arrive later; the sync brings them in before they are
        // checked.
        XSync(dpy, False);
        if (take_error()) return false;
    }
    // The window manager restacks in its own time: give it a moment before the caller looks again.
    for (int i = 0; i < 20 && buried(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // True means that the requests went through without an error. The wait ends after 20 rounds
    // with 10 ms sleeps even if the window is still buried.
    return true;
}

bool X11Desktop::compositing() {
    std::lock_guard g(lock_);
    if (!conn_.ok()) return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(conn_.get()));
    bool on = XGetSelectionOwner(conn_.get(), conn_.atom(name.c_str())) != None;
    take_error();
    return on;
}

ProxySettings X11Desktop::proxy_settings() {
    return gsettings_proxy();
}

bool X11Desktop::restart_after_crash(const std::string&) {
    // Here the launcher that started the installed program restarts it after a crash; there is no
    // request to make, only whether that launcher is the one watching.
    std::error_code ec;
    fs::path me = fs::read_symlink("/proc/self/exe", ec);
    // This call resets ec, so the test below covers only the parent. If the first link could not
    // be read, `me` is empty and the expected path is a bare relative name, which the parent's
    // absolute path does not start with.
    fs::path parent = fs::read_symlink("/proc/" + std::to_string(getppid()) + "/exe", ec);
    // Only the beginning must match, because Linux adds " (deleted)" to the link when the
    // launcher's file has been replaced while it runs.
    if (!ec && parent.string().rfind((me.parent_path() / "ambrel-supervise").string(), 0) == 0) return true;
    log("restart after a crash not set up: not started by the launcher beside the program");
    return false;
}

}  // namespace ambrel::x11
