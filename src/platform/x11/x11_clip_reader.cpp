// Reading the X11 clipboard from another owner: waiting for its answer, the conversion (in
// increments when large), and the server's time.
#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/text.h"
#include "platform/x11/x11_clip_tools.h"

namespace ambrel::x11 {

// ---- reading ----

std::optional<XEvent> wait_for_event(Display* dpy, const std::function<bool(const XEvent&)>& want,
                                             const std::function<void(XEvent&)>& other, double secs) {
    double deadline = now_secs() + secs;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (want(ev)) return ev;
            other(ev);
        }
        double left = deadline - now_secs();
        if (left <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, std::max(1, static_cast<int>(left * 1000)));
    }
}

std::optional<X11Clipboard::Prop> X11Clipboard::convert(Atom target, double secs, std::size_t max_bytes,
                                                        Atom selection) {
    Display* dpy = conn_.get();
    const Atom sel = selection == None ? clipboard_ : selection;
    auto other = [this](XEvent& ev) { handle(ev); };
    std::string prop_name = "AMBREL_SELECTION_" + std::to_string(next_prop_++ % 16);
    Atom prop_ = conn_.atom(prop_name.c_str());
    double deadline = now_secs() + secs;
    XDeleteProperty(dpy, win_, prop_);
    XConvertSelection(dpy, sel, target, prop_, win_, CurrentTime);
    XFlush(dpy);
    auto ev = wait_for_event(
        dpy,
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == win_ &&
                   e.xselection.selection == sel && e.xselection.target == target;
        },
        other, secs);
    if (!ev) throw NoAnswer();
    if (ev->xselection.property == None) return std::nullopt;

    auto read_prop = [&](Prop& out) -> bool {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // Its size first: what is too large is never copied over.
        if (XGetWindowProperty(dpy, win_, prop_, 0, 0, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) != Success)
            return false;
        if (data) XFree(data);
        data = nullptr;
        if (type != incr_ && after > max_bytes) {
            XDeleteProperty(dpy, win_, prop_);
            throw std::runtime_error("too large");
        }
        if (XGetWindowProperty(dpy, win_, prop_, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &n,
                               &after, &data) != Success)
            return false;
        out.type = type;
        out.unit = format ? format : 8;
        if (data) {
            out.data.assign(reinterpret_cast<char*>(data), n * item_size(out.unit));
            XFree(data);
        } else {
            out.data.clear();
        }
        return true;
    };
    Prop first;
    if (!read_prop(first)) return std::nullopt;
    if (first.type != incr_) {
        if (first.data.size() > max_bytes) throw std::runtime_error("too large");
        return first;
    }
    // The owner tells the size (a lower bound) first: what is too large is never fetched.
    if (first.data.size() >= sizeof(long)) {
        long announced = *reinterpret_cast<const long*>(first.data.data());
        if (announced > 0 && static_cast<std::size_t>(announced) > max_bytes)
            throw std::runtime_error("too large");
    }

    // Incremental: every chunk we delete brings the next; an empty one ends it.
    Prop whole;
    whole.type = None;
    for (;;) {
        auto next = wait_for_event(
            dpy,
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == prop_ &&
                       e.xproperty.state == PropertyNewValue;
            },
            other, std::max(0.0, deadline - now_secs()));
        if (!next) throw std::runtime_error("too slow");
        Prop chunk;
        if (!read_prop(chunk)) return std::nullopt;
        if (chunk.data.empty()) return whole;
        if (whole.type == None) {
            whole.type = chunk.type;
            whole.unit = chunk.unit;
        }
        whole.data += chunk.data;
        if (whole.data.size() > max_bytes) throw std::runtime_error("too large");
    }
}

Time X11Clipboard::server_time() {
    Display* dpy = conn_.get();
    XChangeProperty(dpy, win_, time_prop_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy);
    auto ev = wait_for_event(
        dpy,
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == time_prop_;
        },
        [this](XEvent& e) { handle(e); }, 1.0);
    return ev ? ev->xproperty.time : CurrentTime;
}

}  // namespace ambrel::x11
