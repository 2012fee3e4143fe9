#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "platform/html_format.h"

namespace ambrel::x11 {

namespace {

double now_secs() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string crlf_to_lf(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

std::string lf_to_crlf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

std::string latin1_to_utf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8_to_latin1(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            i += 1;
            continue;
        }
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (len == 2 && i + 1 < s.size()) {
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            out += cp < 0x100 ? static_cast<char>(cp) : '?';
        } else {
            out += '?';
        }
        i += len;
    }
    return out;
}

std::size_t item_size(int unit) {
    return unit == 32 ? sizeof(long) : unit == 16 ? sizeof(short) : 1;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (auto& p : parts) out += (out.empty() ? "" : sep) + p;
    return out;
}

// The owner never answered: asking it more only queues more.
struct NoAnswer : std::runtime_error {
    NoAnswer() : std::runtime_error("the clipboard's owner did not answer") {}
};

// Formats a reader of text asks for first; the rest keep the owner's order.
bool texty(const std::string& name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
           name.rfind("text/", 0) == 0;
}

std::optional<std::string> text_of(const ClipSnapshot& snap) {
    if (auto* f = snap.find("UTF8_STRING")) return lf_to_crlf(f->data);
    if (auto* g = snap.find("text/plain;charset=utf-8")) return lf_to_crlf(g->data);
    if (auto* s = snap.find("STRING")) return lf_to_crlf(latin1_to_utf8(s->data));
    return std::nullopt;
}

}  // namespace

X11Clipboard::X11Clipboard() {
    if (!conn_.ok()) return;
    Display* dpy = conn_.get();
    win_ = XCreateSimpleWindow(dpy, conn_.root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win_, PropertyChangeMask);
    clipboard_ = conn_.atom("CLIPBOARD");
    primary_ = conn_.atom("PRIMARY");
    targets_ = conn_.atom("TARGETS");
    timestamp_ = conn_.atom("TIMESTAMP");
    multiple_ = conn_.atom("MULTIPLE");
    incr_ = conn_.atom("INCR");
    atom_pair_ = conn_.atom("ATOM_PAIR");
    utf8_ = conn_.atom("UTF8_STRING");
    time_prop_ = conn_.atom("AMBREL_TIME");
    int fixes_base = 0, fixes_error = 0;
    if (XFixesQueryExtension(dpy, &fixes_base, &fixes_error)) {
        fixes_event_ = fixes_base + XFixesSelectionNotify;
        XFixesSelectSelectionInput(dpy, win_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    }
    XSync(dpy, False);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ok_ = true;
    thread_ = std::thread([this] { loop(); });
    pthread_setname_np(thread_.native_handle(), "clipboard");
}

X11Clipboard::~X11Clipboard() {
    if (thread_.joinable()) {
        try {
            call([this] { save_to_manager(2.0); });
        } catch (...) {
        }
        stopping_ = true;
        char b = 1;
        (void)!write(wake_[1], &b, 1);
        thread_.join();
    }
    if (win_ && conn_.ok()) XDestroyWindow(conn_.get(), win_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void X11Clipboard::on_read(std::function<void()> fn) {
    std::lock_guard g(read_lock_);
    on_read_ = std::move(fn);
}

void X11Clipboard::note_read() {
    read_ = true;
    std::function<void()> fn;
    {
        std::lock_guard g(read_lock_);
        fn = on_read_;
    }
    if (fn) fn();
}

// ---- the thread ----

void X11Clipboard::call(const std::function<void()>& fn) {
    if (!ok_ || !conn_.ok()) throw std::runtime_error("no display for the clipboard");
    if (std::this_thread::get_id() == thread_.get_id()) {
        fn();
        return;
    }
    // The caller's frame outlives the task: a task not started in time is skipped, and one that
    // has started is waited for (its own steps are time-limited).
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        int state = 0;  // 0 queued, 1 running, 2 done, 3 skipped
        std::exception_ptr error;
    };
    auto done = std::make_shared<Done>();
    {
        std::lock_guard g(task_lock_);
        tasks_.push_back([fn, done] {
            {
                std::lock_guard g2(done->m);
                if (done->state == 3) return;
                done->state = 1;
            }
            std::exception_ptr err;
            try {
                fn();
            } catch (...) {
                err = std::current_exception();
            }
            std::lock_guard g2(done->m);
            done->error = err;
            done->state = 2;
            done->cv.notify_all();
        });
    }
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    std::unique_lock g(done->m);
    if (!done->cv.wait_for(g, std::chrono::duration<double>(CALL_SECS), [&] { return done->state == 2; })) {
        if (done->state == 0) {
            done->state = 3;
            throw std::runtime_error("the clipboard does not answer");
        }
        done->cv.wait(g, [&] { return done->state == 2; });
    }
    if (done->error) std::rethrow_exception(done->error);
}

void X11Clipboard::loop() {
    Display* dpy = conn_.get();
    while (!stopping_ && conn_.ok()) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard g(task_lock_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) {
            try {
                t();
            } catch (...) {
                log("clipboard:", describe_current_exception());
            }
        }
        try {
            pump(0);
            // Requestors that stopped taking an incremental transfer are dropped.
            double t = now_secs();
            for (auto it = outgoing_.begin(); it != outgoing_.end();) {
                if (t - it->last > 5.0)
                    it = outgoing_.erase(it);
                else
                    ++it;
            }
        } catch (...) {
            log("clipboard:", describe_current_exception());
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, 500);
        if (fds[1].revents) {
            char buf[64];
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
    }
    // The display went away: nothing is served any more (a keeper or a waiting command ends).
    owner_ = false;
    serving_ = false;
}

void X11Clipboard::pump(double) {
    Display* dpy = conn_.get();
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle(ev);
    }
}

void X11Clipboard::handle(XEvent& ev) {
    if (fixes_event_ && ev.type == fixes_event_) {
        const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
        if (n.selection == clipboard_ && n.owner != win_ && n.owner != None) owner_changed_at_ = now_secs();
        return;
    }
    switch (ev.type) {
        case SelectionRequest:
            serve(ev.xselectionrequest);
            break;
        case SelectionClear:
            if (ev.xselectionclear.window != win_) break;
            if (ev.xselectionclear.selection == clipboard_) {
                owner_ = false;
                serving_ = false;
                offer_.clear();
                listed_.clear();
                our_text_.reset();
            } else if (ev.xselectionclear.selection == primary_) {
                primary_owner_ = false;
                primary_back_ = false;
                primary_kept_.clear();
                primary_listed_.clear();
            }
            break;
        case PropertyNotify:
            on_property(ev.xproperty);
            break;
        default:
            break;
    }
}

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

// ---- the interface ----

std::optional<std::string> X11Clipboard::text() {
    std::optional<std::string> out;
    call([&] {
        Window owner = XGetSelectionOwner(conn_.get(), clipboard_);
        if (owner == None) return;
        if (owner == win_ && owner_) {
            out = our_text_;
            return;
        }
        for (Atom t : {utf8_, conn_.atom("text/plain;charset=utf-8"), XA_STRING}) {
            auto p = convert(t, READ_SECS);
            if (!p || p->type == None) continue;
            out = lf_to_crlf(t == XA_STRING ? latin1_to_utf8(p->data) : p->data);
            return;
        }
    });
    return out;
}

void X11Clipboard::put(const std::string& text, const std::optional<std::string>& html, bool private_mark,
                       int tries) {
    call([&] {
        std::string lf = crlf_to_lf(text);
        std::map<Atom, Offer> offers = text_offers(lf, true);
        std::vector<Atom> listed = {targets_, timestamp_, multiple_};
        if (html) {
            Atom h = conn_.atom("text/html");
            offers[h] = {h, 8, html_document(*html), true};
        }
        if (private_mark) {
            Atom m = conn_.atom("x-kde-passwordManagerHint");
            offers[m] = {m, 8, "secret", false};
        }
        for (auto& [a, _] : offers) listed.push_back(a);
        own(std::move(offers), std::move(listed), text, tries);
        // A list read of ours, or one another program's new clipboard was surely asked for.
        list_read_before_put_ = std::max(list_read_at_, owner_changed_at_);
    });
}

std::map<Atom, X11Clipboard::Offer> X11Clipboard::text_offers(const std::string& lf, bool counts) {
    std::map<Atom, Offer> offers;
    offers[utf8_] = {utf8_, 8, lf, counts};
    Atom plain_utf8 = conn_.atom("text/plain;charset=utf-8");
    offers[plain_utf8] = {plain_utf8, 8, lf, counts};
    offers[conn_.atom("TEXT")] = {utf8_, 8, lf, counts};
    offers[XA_STRING] = {XA_STRING, 8, utf8_to_latin1(lf), counts};
    Atom plain = conn_.atom("text/plain");
    offers[plain] = {plain, 8, lf, counts};
    return offers;
}

// A word processor keeps the list it read for up to two seconds, whoever owns the clipboard since:
// it asks each new owner for it (ours, or another program's that took the clipboard just before).
double X11Clipboard::list_settle() {
    double left = 0;
    call([&] {
        if (list_read_before_put_ >= 0) left = LIST_KEPT_SECS - (now_secs() - list_read_before_put_);
    });
    return std::clamp(left, 0.0, LIST_KEPT_SECS);
}

void X11Clipboard::offer_selection_too() {
    call([&] {
        if (!owner_) return;
        Display* dpy = conn_.get();
        Window holder = XGetSelectionOwner(dpy, primary_);
        if (holder == None) {
            primary_kept_.clear();
        } else if (holder != win_) {
            // The person's selection, to put back with their clipboard: its text, bounded like a snapshot.
            primary_kept_.clear();
            for (Atom t : {utf8_, static_cast<Atom>(XA_STRING)}) {
                std::optional<Prop> p;
                try {
                    p = convert(t, SNAP_FORMAT_SECS, SNAP_FORMAT_BYTES, primary_);
                } catch (const std::exception& e) {
                    log("clipboard: the selection could not be kept:", describe_exception(e));
                    break;
                }
                if (!p || p->type == None) continue;
                primary_kept_ = text_offers(t == XA_STRING ? latin1_to_utf8(p->data) : p->data, false);
                break;
            }
            primary_listed_ = {targets_, timestamp_};
            for (auto& [a, _] : primary_kept_) primary_listed_.push_back(a);
        }  // else we hold it already: what was kept before our first words stays kept
        XSetSelectionOwner(dpy, primary_, win_, owned_at_);
        primary_owner_ = XGetSelectionOwner(dpy, primary_) == win_;
        primary_back_ = false;
        if (!primary_owner_) log("clipboard: the selection could not be taken");
    });
}

HandOver X11Clipboard::hand_over(double secs) {
    HandOver out = HandOver::not_ours;
    call([&] {
        out = save_to_manager(secs);
        if (out == HandOver::lost && !keeper_.empty() && hand_to_keeper(secs)) out = HandOver::kept;
    });
    return out;
}

ClipSnapshot X11Clipboard::snapshot() {
    ClipSnapshot out;
    call([&] {
        Window owner = XGetSelectionOwner(conn_.get(), clipboard_);
        if (owner == None) return;
        if (owner == win_ && owner_) {
            for (auto& [a, o] : offer_)
                out.formats.push_back({conn_.atom_name(a), conn_.atom_name(o.type), o.unit, o.data});
            for (Atom a : listed_) out.listed.push_back(conn_.atom_name(a));
            out.text = our_text_;
            return;
        }
        double deadline = now_secs() + SNAPSHOT_SECS;
        std::optional<Prop> list;
        try {
            list = convert(targets_, SNAP_TARGETS_SECS);
        } catch (const std::exception& e) {
            log("clipboard: nothing kept of the clipboard:", describe_exception(e));
            return;
        }
        std::vector<Atom> targets;
        bool has_list = list && list->unit == 32;
        if (has_list) {
            auto* a = reinterpret_cast<const Atom*>(list->data.data());
            targets.assign(a, a + list->data.size() / sizeof(Atom));
        } else {
            targets = {utf8_};
        }
        static const std::set<std::string> meta = {"TARGETS",        "MULTIPLE", "TIMESTAMP",
                                                   "SAVE_TARGETS",   "DELETE",   "INSERT_SELECTION",
                                                   "INSERT_PROPERTY"};
        std::vector<std::pair<Atom, std::string>> order;
        std::set<Atom> seen;
        for (Atom t : targets) {
            if (t == None || !seen.insert(t).second) continue;
            std::string name = conn_.atom_name(t);
            if (name.empty() || meta.count(name)) continue;
            order.push_back({t, name});
        }
        std::stable_partition(order.begin(), order.end(), [](const auto& p) { return texty(p.second); });

        std::set<std::string> dropped;
        std::size_t total = 0;
        bool answering = true;
        for (auto& [t, name] : order) {
            double left = deadline - now_secs();
            std::size_t room = SNAP_TOTAL_BYTES - total;
            if (!answering || left <= 0 || room == 0) {
                out.left_out.push_back(name + (answering ? " (no time left)" : " (no answer)"));
                dropped.insert(name);
                continue;
            }
            std::optional<Prop> p;
            try {
                p = convert(t, std::min(SNAP_FORMAT_SECS, left), std::min(SNAP_FORMAT_BYTES, room));
            } catch (const NoAnswer&) {
                answering = false;  // what we asked stays queued at the owner; ask no more
                out.left_out.push_back(name + " (no answer)");
                dropped.insert(name);
                continue;
            } catch (const std::exception& e) {
                out.left_out.push_back(name + " (" + e.what() + ")");
                dropped.insert(name);
                continue;
            }
            if (!p || p->type == None) continue;  // listed but not given: the owner answers so too
            total += p->data.size();
            out.formats.push_back({name, conn_.atom_name(p->type), p->unit, p->data});
        }
        if (has_list)
            for (Atom t : targets) {
                std::string name = conn_.atom_name(t);
                if (!name.empty() && !dropped.count(name)) out.listed.push_back(name);
            }
        out.text = text_of(out);
        if (!out.left_out.empty()) log("clipboard: left out of the snapshot:", join(out.left_out, ", "));
    });
    return out;
}

void X11Clipboard::restore(const ClipSnapshot& snap, bool private_mark) {
    call([&] {
        std::map<Atom, Offer> offers;
        std::vector<Atom> listed;
        for (auto& f : snap.formats) {
            Atom a = conn_.atom(f.name.c_str());
            Atom type = conn_.atom((f.type.empty() ? f.name : f.type).c_str());
            offers[a] = {type, f.unit, f.data, is_text_target(a)};
        }
        if (!snap.listed.empty()) {
            for (auto& n : snap.listed) listed.push_back(conn_.atom(n.c_str()));
        } else {
            listed = {targets_, timestamp_, multiple_};
            for (auto& f : snap.formats) listed.push_back(conn_.atom(f.name.c_str()));
        }
        if (private_mark) {
            Atom m = conn_.atom("x-kde-passwordManagerHint");
            if (!offers.count(m)) listed.push_back(m);
            offers[m] = {m, 8, "secret", false};
        }
        own(std::move(offers), std::move(listed), snap.text ? snap.text : text_of(snap), 10);
    });
}

}  // namespace ambrel::x11
