#include "platform/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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

std::size_t item_size(int unit) { return unit == 32 ? sizeof(long) : unit == 16 ? sizeof(short) : 1; }

}  // namespace

X11Clipboard::X11Clipboard() {
    if (!conn_.ok()) return;
    Display* dpy = conn_.get();
    win_ = XCreateSimpleWindow(dpy, conn_.root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win_, PropertyChangeMask);
    clipboard_ = conn_.atom("CLIPBOARD");
    targets_ = conn_.atom("TARGETS");
    timestamp_ = conn_.atom("TIMESTAMP");
    multiple_ = conn_.atom("MULTIPLE");
    incr_ = conn_.atom("INCR");
    atom_pair_ = conn_.atom("ATOM_PAIR");
    utf8_ = conn_.atom("UTF8_STRING");
    prop_ = conn_.atom("AMBREL_SELECTION");
    time_prop_ = conn_.atom("AMBREL_TIME");
    XSync(dpy, False);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ok_ = true;
    thread_ = std::thread([this] { loop(); });
    pthread_setname_np(thread_.native_handle(), "clipboard");
}

X11Clipboard::~X11Clipboard() {
    if (thread_.joinable()) {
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
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto done = std::make_shared<Done>();
    {
        std::lock_guard g(task_lock_);
        tasks_.push_back([fn, done] {
            std::exception_ptr err;
            try {
                fn();
            } catch (...) {
                err = std::current_exception();
            }
            std::lock_guard g2(done->m);
            done->error = err;
            done->done = true;
            done->cv.notify_all();
        });
    }
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    std::unique_lock g(done->m);
    if (!done->cv.wait_for(g, std::chrono::duration<double>(CALL_SECS), [&] { return done->done; }))
        throw std::runtime_error("the clipboard does not answer");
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
                if (t - it->last > 5.0) it = outgoing_.erase(it);
                else ++it;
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
    switch (ev.type) {
        case SelectionRequest: serve(ev.xselectionrequest); break;
        case SelectionClear:
            if (ev.xselectionclear.selection == clipboard_ && ev.xselectionclear.window == win_) {
                owner_ = false;
                offer_.clear();
                our_text_.reset();
            }
            break;
        case PropertyNotify: on_property(ev.xproperty); break;
        default: break;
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

bool X11Clipboard::write_target(Window requestor, Atom property, Atom target, bool& counts) {
    Display* dpy = conn_.get();
    if (target == targets_) {
        std::vector<Atom> atoms = {targets_, timestamp_, multiple_};
        for (auto& [a, _] : offer_) atoms.push_back(a);
        XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return true;
    }
    if (target == timestamp_) {
        long t = static_cast<long>(owned_at_);
        XChangeProperty(dpy, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t),
                        1);
        return true;
    }
    auto it = offer_.find(target);
    if (it == offer_.end()) return false;
    const Offer& o = it->second;
    if (o.data.size() > max_chunk()) {
        XSelectInput(dpy, requestor, PropertyChangeMask);
        long size = static_cast<long>(o.data.size());
        XChangeProperty(dpy, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                        1);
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
    if (r.selection == clipboard_ && owner_ && r.owner == win_) {
        if (r.target == multiple_) {
            Atom type;
            int format;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (r.property != None &&
                XGetWindowProperty(dpy, r.requestor, r.property, 0, 1024, False, atom_pair_, &type, &format, &n, &after,
                                   &data) == Success &&
                data && format == 32) {
                std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
                for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
                    if (!write_target(r.requestor, pairs[i + 1], pairs[i], counts)) pairs[i] = None;
                XChangeProperty(dpy, r.requestor, r.property, atom_pair_, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
                reply.property = r.property;
            }
            if (data) XFree(data);
        } else if (write_target(r.requestor, property, r.target, counts)) {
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

static std::optional<XEvent> wait_event_impl(Display* dpy, const std::function<bool(const XEvent&)>& want,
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

std::optional<X11Clipboard::Prop> X11Clipboard::convert(Atom target, double secs) {
    Display* dpy = conn_.get();
    auto other = [this](XEvent& ev) { handle(ev); };
    XDeleteProperty(dpy, win_, prop_);
    XConvertSelection(dpy, clipboard_, target, prop_, win_, CurrentTime);
    XFlush(dpy);
    auto ev = wait_event_impl(
        dpy,
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == win_ && e.xselection.selection == clipboard_ &&
                   e.xselection.target == target;
        },
        other, secs);
    if (!ev) throw std::runtime_error("the clipboard's owner did not answer");
    if (ev->xselection.property == None) return std::nullopt;

    auto read_prop = [&](Prop& out) -> bool {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, win_, prop_, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &n, &after,
                               &data) != Success)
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
    if (first.type != incr_) return first;

    // Incremental: every chunk we delete brings the next; an empty one ends it.
    Prop whole;
    whole.type = None;
    for (;;) {
        auto next = wait_event_impl(
            dpy,
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == prop_ &&
                       e.xproperty.state == PropertyNewValue;
            },
            other, secs);
        if (!next) throw std::runtime_error("the clipboard's owner stopped sending");
        Prop chunk;
        if (!read_prop(chunk)) return std::nullopt;
        if (chunk.data.empty()) return whole;
        if (whole.type == None) {
            whole.type = chunk.type;
            whole.unit = chunk.unit;
        }
        whole.data += chunk.data;
    }
}

Time X11Clipboard::server_time() {
    Display* dpy = conn_.get();
    XChangeProperty(dpy, win_, time_prop_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy);
    auto ev = wait_event_impl(
        dpy,
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win_ && e.xproperty.atom == time_prop_;
        },
        [this](XEvent& e) { handle(e); }, 1.0);
    return ev ? ev->xproperty.time : CurrentTime;
}

void X11Clipboard::own(std::map<Atom, Offer> offers, std::optional<std::string> text, int tries) {
    Display* dpy = conn_.get();
    Time t = server_time();
    for (int i = 0; i < std::max(1, tries); ++i) {
        XSetSelectionOwner(dpy, clipboard_, win_, t);
        if (XGetSelectionOwner(dpy, clipboard_) == win_) {
            offer_ = std::move(offers);
            our_text_ = std::move(text);
            owner_ = true;
            owned_at_ = t;
            read_ = false;
            return;
        }
        usleep(20000);
    }
    throw ClipboardBusy();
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
        std::map<Atom, Offer> offers;
        offers[utf8_] = {utf8_, 8, lf, true};
        Atom plain_utf8 = conn_.atom("text/plain;charset=utf-8");
        offers[plain_utf8] = {plain_utf8, 8, lf, true};
        offers[conn_.atom("TEXT")] = {utf8_, 8, lf, true};
        offers[XA_STRING] = {XA_STRING, 8, utf8_to_latin1(lf), true};
        Atom plain = conn_.atom("text/plain");
        offers[plain] = {plain, 8, lf, true};
        if (html) {
            Atom h = conn_.atom("text/html");
            offers[h] = {h, 8, html_document(*html), true};
        }
        if (private_mark) {
            Atom m = conn_.atom("x-kde-passwordManagerHint");
            offers[m] = {m, 8, "secret", false};
        }
        own(std::move(offers), text, tries);
    });
}

ClipSnapshot X11Clipboard::snapshot() {
    ClipSnapshot out;
    call([&] {
        Window owner = XGetSelectionOwner(conn_.get(), clipboard_);
        if (owner == None) return;
        if (owner == win_ && owner_) {
            for (auto& [a, o] : offer_) out.formats.push_back({conn_.atom_name(a), conn_.atom_name(o.type), o.unit, o.data});
            return;
        }
        double deadline = now_secs() + SNAPSHOT_SECS;
        auto list = convert(targets_, READ_SECS);
        std::vector<Atom> targets;
        if (list && list->unit == 32) {
            auto* a = reinterpret_cast<const Atom*>(list->data.data());
            targets.assign(a, a + list->data.size() / sizeof(Atom));
        } else {
            targets = {utf8_};
        }
        static const std::set<std::string> skip = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                                   "INSERT_SELECTION", "INSERT_PROPERTY"};
        std::set<Atom> seen;
        for (Atom t : targets) {
            if (t == None || !seen.insert(t).second) continue;
            std::string name = conn_.atom_name(t);
            if (name.empty() || skip.count(name)) continue;
            double left = deadline - now_secs();
            if (left <= 0) {
                log("clipboard: kept", out.formats.size(), "formats; the rest took too long");
                break;
            }
            std::optional<Prop> p;
            try {
                p = convert(t, std::min(READ_SECS, left));
            } catch (const std::exception& e) {
                log("clipboard: format", name, "not kept:", describe_exception(e));
                break;  // a late answer would land on the next request
            }
            if (!p || p->type == None) continue;
            out.formats.push_back({name, conn_.atom_name(p->type), p->unit, p->data});
        }
    });
    return out;
}

void X11Clipboard::restore(const ClipSnapshot& snap, bool private_mark) {
    call([&] {
        std::map<Atom, Offer> offers;
        std::optional<std::string> text;
        for (auto& f : snap.formats) {
            Atom a = conn_.atom(f.name.c_str());
            Atom type = conn_.atom((f.type.empty() ? f.name : f.type).c_str());
            offers[a] = {type, f.unit, f.data, is_text_target(a)};
        }
        if (auto* f = snap.find("UTF8_STRING")) text = lf_to_crlf(f->data);
        else if (auto* g = snap.find("text/plain;charset=utf-8")) text = lf_to_crlf(g->data);
        else if (auto* s = snap.find("STRING")) text = lf_to_crlf(latin1_to_utf8(s->data));
        if (private_mark) {
            Atom m = conn_.atom("x-kde-passwordManagerHint");
            offers[m] = {m, 8, "secret", false};
        }
        own(std::move(offers), text, 10);
    });
}

}  // namespace ambrel::x11
