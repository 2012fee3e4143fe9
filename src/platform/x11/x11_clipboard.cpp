// The X11 clipboard: its window and thread, the events it handles, and what the program asks of it
// (read the text, put a text). Serving is in x11_clip_owner.cpp, reading another owner in
// x11_clip_reader.cpp, the snapshot and restore in x11_clip_restore.cpp.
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

#include "core/log.h"
#include "core/text.h"
#include "platform/html_format.h"
#include "platform/x11/x11_clip_tools.h"

namespace ambrel::x11 {

double now_secs() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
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

std::optional<std::string> text_of(const ClipSnapshot& snap) {
    if (auto* f = snap.find("UTF8_STRING")) return lf_to_crlf(f->data);
    if (auto* g = snap.find("text/plain;charset=utf-8")) return lf_to_crlf(g->data);
    if (auto* s = snap.find("STRING")) return lf_to_crlf(latin1_to_utf8(s->data));
    return std::nullopt;
}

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

}  // namespace ambrel::x11
