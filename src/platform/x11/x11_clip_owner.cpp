// Owning the X11 clipboard: serving its formats to readers (in chunks when large), taking and
// dropping the selections, and handing what we serve to a clipboard manager.
#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/text.h"
#include "platform/x11/x11_clip_tools.h"

namespace ambrel::x11 {

// ---- serving ----

bool X11Clipboard::is_text_target(Atom a) const {
    if (a == utf8_ || a == XA_STRING) return true;
    std::string n = conn_.atom_name(a);
    return n == "TEXT" || n == "COMPOUND_TEXT" || n.rfind("text/plain", 0) == 0 || n == "text/html";
}

std::size_t X11Clipboard::max_chunk() const {
    long units = XMaxRequestSize(conn_.get());
    std::size_t bytes = units > 100 ? static_cast<std::size_t>(units) * 4 - 400 : 65536;
    return std::min<std::size_t>(bytes, 256 * 1024);
}

bool X11Clipboard::write_target(Window requestor, Atom property, Atom target, bool& counts, bool primary) {
    Display* dpy = conn_.get();
    const std::map<Atom, Offer>& offers = primary ? primary_kept_ : offer_;
    if (target == targets_) {
        std::vector<Atom> atoms = primary ? primary_listed_ : listed_;
        XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return true;
    }
    if (target == timestamp_) {
        long t = static_cast<long>(owned_at_);
        XChangeProperty(dpy, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        return true;
    }
    auto it = offers.find(target);
    if (it == offers.end()) return false;
    const Offer& o = it->second;
    if (o.data.size() > max_chunk()) {
        XSelectInput(dpy, requestor, PropertyChangeMask);
        long size = static_cast<long>(o.data.size());
        XChangeProperty(dpy, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        outgoing_.push_back({requestor, property, o.type, o.unit, o.data, 0, o.text, now_secs()});
        return true;
    }
    XChangeProperty(dpy, requestor, property, o.type, o.unit, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.data.data()),
                    static_cast<int>(o.data.size() / item_size(o.unit)));
    counts = counts || o.text;
    return true;
}

void X11Clipboard::serve(const XSelectionRequestEvent& r) {
    Display* dpy = conn_.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    Atom property = r.property == None ? r.target : r.property;
    bool counts = false;
    take_error();
    // PRIMARY serves our words (as the clipboard does), or the person's own selection put back.
    bool kept = r.selection == primary_ && primary_back_ && !primary_owner_;
    bool ours = r.owner == win_ && ((r.selection == clipboard_ && owner_) ||
                                    (r.selection == primary_ && primary_owner_ && owner_) || kept);
    if (ours && r.selection == clipboard_ && r.target == targets_ && r.requestor != win_) list_read_at_ = now_secs();
    if (ours) {
        if (r.target == multiple_) {
            Atom type;
            int format;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (r.property != None &&
                XGetWindowProperty(dpy, r.requestor, r.property, 0, 1024, False, atom_pair_, &type, &format,
                                   &n, &after, &data) == Success &&
                data && format == 32) {
                std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
                for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
                    if (!write_target(r.requestor, pairs[i + 1], pairs[i], counts, kept)) pairs[i] = None;
                XChangeProperty(dpy, r.requestor, r.property, atom_pair_, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(pairs.data()),
                                static_cast<int>(pairs.size()));
                reply.property = r.property;
            }
            if (data) XFree(data);
        } else if (write_target(r.requestor, property, r.target, counts, kept)) {
            reply.property = property;
        }
    }
    XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
    if (take_error()) return;  // the requestor went away
    if (counts) note_read();
}

void X11Clipboard::on_property(const XPropertyEvent& e) {
    if (e.state != PropertyDelete) return;
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
        if (it->requestor != e.window || it->property != e.atom) continue;
        Outgoing& o = *it;
        Display* dpy = conn_.get();
        std::size_t step = max_chunk() / item_size(o.unit) * item_size(o.unit);
        std::size_t n = std::min(step, o.data.size() - o.offset);
        XChangeProperty(dpy, o.requestor, o.property, o.type, o.unit, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.data.data() + o.offset),
                        static_cast<int>(n / item_size(o.unit)));
        XFlush(dpy);
        o.offset += n;
        o.last = now_secs();
        if (n == 0) {  // the closing empty chunk went out
            bool text = o.text;
            Window w = o.requestor;
            outgoing_.erase(it);
            bool more = false;
            for (auto& other : outgoing_) more = more || other.requestor == w;
            if (!more) XSelectInput(dpy, w, NoEventMask);
            take_error();
            if (text) note_read();
        }
        return;
    }
}

void X11Clipboard::own(std::map<Atom, Offer> offers, std::vector<Atom> listed,
                       std::optional<std::string> text, int tries) {
    Display* dpy = conn_.get();
    Time t = server_time();
    drop_primary(t);
    for (int i = 0; i < std::max(1, tries); ++i) {
        XSetSelectionOwner(dpy, clipboard_, win_, t);
        if (XGetSelectionOwner(dpy, clipboard_) == win_) {
            offer_ = std::move(offers);
            listed_ = std::move(listed);
            our_text_ = std::move(text);
            owner_ = true;
            serving_ = true;
            owned_at_ = t;
            read_ = false;
            return;
        }
        usleep(20000);
    }
    throw ClipboardBusy();
}

void X11Clipboard::drop_primary(Time t, bool give_back) {
    if (!primary_owner_) return;
    primary_owner_ = false;
    Display* dpy = conn_.get();
    if (XGetSelectionOwner(dpy, primary_) != win_) return;
    if (give_back && !primary_kept_.empty()) {
        // The person's selection again: what a middle click pasted before our words.
        XSetSelectionOwner(dpy, primary_, win_, t);
        primary_back_ = XGetSelectionOwner(dpy, primary_) == win_;
        if (primary_back_) return;
    }
    primary_back_ = false;
    XSetSelectionOwner(dpy, primary_, None, t);
}

// What we serve dies with us; a running clipboard manager can keep it (it asks for every format).
HandOver X11Clipboard::save_to_manager(double secs) {
    Display* dpy = conn_.get();
    Atom manager = conn_.atom("CLIPBOARD_MANAGER");
    drop_primary(CurrentTime, false);
    if (!owner_ || XGetSelectionOwner(dpy, clipboard_) != win_) return HandOver::not_ours;
    if (XGetSelectionOwner(dpy, manager) == None) return HandOver::lost;
    Atom save = conn_.atom("SAVE_TARGETS");
    XConvertSelection(dpy, manager, save, None, win_, CurrentTime);
    XFlush(dpy);
    auto ev = wait_for_event(
        dpy,
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.selection == manager &&
                   e.xselection.target == save;
        },
        [this](XEvent& e) { handle(e); }, secs);
    // Managers take the clipboard at once or only when we are gone; either way a yes keeps it.
    if (ev && ev->xselection.property != None) return HandOver::manager;
    if (!owner_ || XGetSelectionOwner(dpy, clipboard_) != win_) return HandOver::manager;
    log("clipboard: the clipboard manager did not take the clipboard");
    return HandOver::lost;
}

}  // namespace ambrel::x11
