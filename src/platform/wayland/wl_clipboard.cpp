/*
 * Reads, serves and restores the desktop's selection over data-control, with one background thread
 * running the protocol. Public calls that touch it go through call(), which queues a task, wakes
 * loop() through a pipe and waits; loop() alternates between compositor events, pending writes and
 * tasks. Incoming offers gather in offers_ until one becomes current_, which text() and snapshot()
 * read through receive(). Outgoing words go from put() or restore() through own() into ours_, and
 * send() later copies them into outgoing_ for write_some() to drain. The constructor's roundtrip
 * must finish before the thread starts, and the destructor joins the thread before releasing
 * anything.
 */
#include "platform/wayland/wl_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "ext-data-control-client.h"
#include "platform/html_format.h"
#include "wlr-data-control-client.h"

namespace ambrel::wayland {

namespace {

// Deadlines use the steady clock, so setting the system time neither shortens nor extends a
// transfer.
double now_secs() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char* const UTF8_MIME = "text/plain;charset=utf-8";
const char* const PRIVATE_MIME = "x-kde-passwordManagerHint";

// Characters up to U+00FF become one byte and the rest become one '?' each. For é (C3 A9), (0xC3 &
// 3) << 6 gives 0xC0, and adding 0x29 gives 0xE9. The euro sign (E2 82 AC) gives a single '?',
// because the inner loop skips its continuation bytes.
std::string utf8_to_latin1(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && c <= 0xC3) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
        } else {
            out += '?';
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// The listener functions are plain C callbacks: `data` is the WlClipboard given when the listener
// was added, and each one passes its event to the matching method.
void offer_offer(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    static_cast<WlClipboard*>(data)->offered(offer, mime);
}
const zwlr_data_control_offer_v1_listener OFFER = {offer_offer};

void device_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // The mime types arrive as events on the offer itself, straight after this one, so its
    // listener has to be attached here, before the next event is dispatched.
    zwlr_data_control_offer_v1_add_listener(offer, &OFFER, data);
    static_cast<WlClipboard*>(data)->new_offer(offer);
}
void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<WlClipboard*>(data)->selection(offer);
}
void device_finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<WlClipboard*>(data)->finished();
}
void device_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<WlClipboard*>(data)->primary_selection(offer);
}
// The entries stand in the protocol's event order, because libwayland calls them by position. It
// keeps the pointer as well, so the table must outlive the proxy.
const zwlr_data_control_device_v1_listener DEVICE = {device_data_offer, device_selection, device_finished,
                                                     device_primary};

void source_send(void* data, zwlr_data_control_source_v1* source, const char* mime, std::int32_t fd) {
    static_cast<WlClipboard*>(data)->send(source, mime, fd);
}
void source_cancelled(void* data, zwlr_data_control_source_v1* source) {
    static_cast<WlClipboard*>(data)->cancelled(source);
}
const zwlr_data_control_source_v1_listener SOURCE = {source_send, source_cancelled};

}  // namespace

// Decides which formats are read first in a snapshot and which count as our words when restored.
// HTML is included, since a program that pastes it has taken the words too.
bool is_text_mime(const std::string& mime) {
    return mime == UTF8_MIME || mime == "text/plain" || mime == "UTF8_STRING" || mime == "TEXT" ||
           mime == "STRING" || mime == "text/html";
}

// Two passes keep the owner's order within each group: image/png, text/plain, text/html becomes
// text/plain, text/html, image/png.
std::vector<std::string> read_order(const std::vector<std::string>& mimes) {
    std::vector<std::string> out;
    for (auto& m : mimes)
        if (is_text_mime(m)) out.push_back(m);
    for (auto& m : mimes)
        if (!is_text_mime(m)) out.push_back(m);
    return out;
}

// ext-data-control-v1 and wlr-data-control v2 have the same requests and events in the same
// order, so one set of calls speaks either; only the requests that make objects name the
// interface. The proxies keep the wlr type names in this file whichever protocol made them.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION ==
              ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);

// Marshals the request by hand because the interface passed here decides which protocol the new
// proxy speaks. It takes the manager's version, and the nullptr holds the place of the new
// object's id.
zwlr_data_control_source_v1* WlClipboard::new_source() {
    auto* m = reinterpret_cast<wl_proxy*>(manager_);
    return reinterpret_cast<zwlr_data_control_source_v1*>(wl_proxy_marshal_flags(
        m, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
        ext_ ? &ext_data_control_source_v1_interface : &zwlr_data_control_source_v1_interface,
        wl_proxy_get_version(m), 0, nullptr));
}

// Each early return leaves ok_ false, so available() reports no clipboard and call() throws.
// Whatever was bound by then is still released by the destructor.
WlClipboard::WlClipboard() {
    if (!conn_.ok()) return;
    // The standard protocol where the compositor has it, else the wlroots one.
    manager_ =
        static_cast<zwlr_data_control_manager_v1*>(conn_.bind(&ext_data_control_manager_v1_interface, 1));
    ext_ = manager_ != nullptr;
    if (!manager_)
        manager_ = static_cast<zwlr_data_control_manager_v1*>(
            conn_.bind(&zwlr_data_control_manager_v1_interface, 2));
    seat_ = static_cast<wl_seat*>(conn_.bind(&wl_seat_interface, 1));
    if (!manager_ || !seat_) return;
    auto* m = reinterpret_cast<wl_proxy*>(manager_);
    device_ = reinterpret_cast<zwlr_data_control_device_v1*>(wl_proxy_marshal_flags(
        m, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
        ext_ ? &ext_data_control_device_v1_interface : &zwlr_data_control_device_v1_interface,
        wl_proxy_get_version(m), 0, nullptr, seat_));
    // ext's first version has the primary selection, as wlr's second does.
    has_primary_ = ext_ || zwlr_data_control_device_v1_get_version(device_) >= 2;
    // Has to come before the roundtrip below, or the first selection event would find no listener.
    zwlr_data_control_device_v1_add_listener(device_, &DEVICE, this);
    // Both ends are non-blocking: loop() drains the pipe until it is empty, and a caller that
    // wakes the thread does not stall on a full pipe.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!conn_.roundtrip()) return;  // the first selection event arrives here
    ok_ = true;
    // From here on the thread dispatches the events; the roundtrip above ran its handlers on the
    // constructing thread while no other existed.
    thread_ = std::thread([this] { loop(); });
    pthread_setname_np(thread_.native_handle(), "clipboard");
}

// Sets the flag before writing the wake byte, so the thread sees it as soon as poll returns
// instead of after the 500 ms timeout. The proxies are destroyed after the join, when no handler
// can be using them, and before conn_ disconnects.
WlClipboard::~WlClipboard() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        char b = 1;
        (void)!write(wake_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Transfers still under way are cut short: their readers see the pipe end early.
    for (auto& o : outgoing_) close(o.fd);
    for (auto& [offer, _] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (primary_) zwlr_data_control_source_v1_destroy(primary_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

// Runs `fn` on the clipboard's thread and returns once it has finished, passing on whatever it
// threw. Lambdas may therefore capture the caller's locals by reference.
void WlClipboard::call(const std::function<void()>& fn) {
    if (!ok_) throw std::runtime_error("no data-control clipboard");
    // Already on the clipboard's thread, as when an on_read callback calls text(): queueing would
    // wait for a task that only this thread can run.
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failed;
    {
        std::lock_guard g(task_lock_);
        tasks_.push_back([&] {
            try {
                fn();
            } catch (...) {
                failed = std::current_exception();
            }
            // Notifying with the lock held keeps the caller from waking, returning and destroying
            // `cv` while notify_all is still using it.
            std::lock_guard d(m);
            done = true;
            cv.notify_all();
        });
    }
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    std::unique_lock u(m);
    if (!cv.wait_for(u, std::chrono::duration<double>(CALL_SECS), [&] { return done; })) {
        // The task still refers to this frame: wait for it rather than leave it dangling.
        cv.wait(u, [&] { return done; });
    }
    if (failed) std::rethrow_exception(failed);
}

// Each pass handles events first, then writes, then tasks. The poll timeout of 500 ms lets
// write_some() drop stale transfers even when nothing else happens.
void WlClipboard::loop() {
    wl_display* d = conn_.get();
    while (!stopping_) {
        while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
        // Requests are only buffered until flushed; sleeping in poll without this could mean
        // waiting for an answer to something never sent.
        wl_display_flush(d);
        std::vector<pollfd> fds = {{wl_display_get_fd(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (auto& o : outgoing_) fds.push_back({o.fd, POLLOUT, 0});
        poll(fds.data(), fds.size(), 500);
        if (fds[0].revents & POLLIN) {
            wl_display_read_events(d);
        } else {
            // A successful prepare_read must be paired with either a read or a cancel, otherwise
            // the next read on this connection would wait for it.
            wl_display_cancel_read(d);
        }
        wl_display_dispatch_pending(d);
        if (conn_.broken()) {
            log("clipboard: the compositor closed the connection");
            ok_ = false;
            break;
        }
        // Several callers may have written a byte each, so the pipe is emptied at once; all their
        // tasks are taken below.
        if (fds[1].revents) {
            char buf[64];
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        write_some();
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only the removal. Running the task outside it lets other threads
                // go on queueing while, say, a slow read is under way.
                std::lock_guard g(task_lock_);
                if (tasks_.empty()) break;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    // Whatever is still queued gets its answer: it fails.
    std::lock_guard g(task_lock_);
    for (auto& t : tasks_) t();
    tasks_.clear();
}

// Writes as much as each pipe accepts and keeps the rest for the next pass, when poll reports
// room. Closing the descriptor is what tells the reader the data is complete, so empty data is
// closed at once.
void WlClipboard::write_some() {
    double now = now_secs();
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        bool done = false;
        while (it->offset < it->data.size()) {
            ssize_t n = write(it->fd, it->data.data() + it->offset, it->data.size() - it->offset);
            if (n > 0) {
                it->offset += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            done = true;  // the reader went away
            break;
        }
        if (it->offset >= it->data.size()) done = true;
        // The age counts from the send request, not from the last progress: anything unfinished
        // after CALL_SECS is closed.
        if (!done && now - it->started > CALL_SECS) done = true;  // a reader that stopped reading
        if (done) {
            close(it->fd);
            it = outgoing_.erase(it);
        } else {
            ++it;
        }
    }
}

// Keeps the order in which the owner announced its formats, without duplicates; snapshot() lists
// them in that order.
void WlClipboard::offered(zwlr_data_control_offer_v1* offer, const char* mime) {
    auto& list = offers_[offer];
    if (mime && std::find(list.begin(), list.end(), mime) == list.end()) list.push_back(mime);
}

void WlClipboard::new_offer(zwlr_data_control_offer_v1* offer) {
    // Indexing creates an empty entry, so an offer that never names a format is still tracked and
    // destroyed.
    offers_[offer];
}

// A null `offer` means the selection is now empty: current_ becomes null and the loop lets go of
// every offer. Otherwise only the new one stays in the map.
void WlClipboard::selection(zwlr_data_control_offer_v1* offer) {
    if (current_ && current_ != offer) {
        offers_.erase(current_);
        zwlr_data_control_offer_v1_destroy(current_);
    }
    current_ = offer;
    // Offers announced but never made the selection are let go too.
    for (auto it = offers_.begin(); it != offers_.end();) {
        if (it->first != current_) {
            zwlr_data_control_offer_v1_destroy(it->first);
            it = offers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WlClipboard::primary_selection(zwlr_data_control_offer_v1* offer) {
    // The primary selection is not read here: only its offer object is let go.
    if (!offer) return;
    // Leaves the map before it is destroyed, so that neither selection() nor the destructor
    // destroys it again.
    offers_.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
}

// Takes over `fd`: it is closed here when the source or format is not ours, otherwise write_some()
// closes it at the end.
void WlClipboard::send(zwlr_data_control_source_v1* source, const char* mime, int fd) {
    if ((source != source_ && source != primary_) || !mime) {
        close(fd);
        return;
    }
    auto it = std::find_if(ours_.begin(), ours_.end(), [&](const Offer& o) { return o.mime == mime; });
    if (it == ours_.end()) {
        close(fd);
        return;
    }
    // Without O_NONBLOCK, a reader that stops with its pipe full would hang the whole clipboard
    // thread.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The entry gets its own copy of the data, so a later own() can replace ours_ in the middle of
    // a transfer.
    outgoing_.push_back({fd, it->data, 0, now_secs()});
    // The private mark has `text` false, so a program that only checks for it does not count as
    // having taken the words.
    if (it->text) {
        read_ = true;
        std::function<void()> fn;
        {
            // The callback is copied and run without the lock, so it may itself call on_read()
            // without deadlocking.
            std::lock_guard g(read_lock_);
            fn = on_read_;
        }
        if (fn) {
            try {
                fn();
            } catch (...) {
                log("clipboard: read note failed:", describe_current_exception());
            }
        }
    }
    write_some();
}

// The compositor is done with this source, usually because another program took the selection.
// ours_ stays while primary_ is set, since send() serves both sources from it.
void WlClipboard::cancelled(zwlr_data_control_source_v1* source) {
    zwlr_data_control_source_v1_destroy(source);
    if (source == primary_) primary_ = nullptr;
    if (source == source_) {
        source_ = nullptr;
        serving_ = false;
        if (!primary_) ours_.clear();
    }
}

// Does nothing unless we hold the clipboard and have not offered the primary yet. Both sources
// share ours_, so no data is copied.
void WlClipboard::offer_selection_too() {
    call([&] {
        if (!source_ || primary_) return;
        if (!has_primary_) {
            log("clipboard: this compositor's data-control has no primary selection; only the clipboard "
                "holds the words");
            return;
        }
        primary_ = new_source();
        zwlr_data_control_source_v1_add_listener(primary_, &SOURCE, this);
        for (auto& o : ours_) zwlr_data_control_source_v1_offer(primary_, o.mime.c_str());
        zwlr_data_control_device_v1_set_primary_selection(device_, primary_);
        wl_display_roundtrip(conn_.get());
    });
}

// Later calls throw in call(), because ok_ is now false.
void WlClipboard::finished() {
    log("clipboard: the compositor ended the data-control device");
    ok_ = false;
}

void WlClipboard::on_read(std::function<void()> fn) {
    std::lock_guard g(read_lock_);
    on_read_ = std::move(fn);
}

// Hands the owner the write end of a pipe and collects what arrives. Only end of file counts as
// success: a timeout, an error or too much data discards the partial bytes.
std::optional<std::string> WlClipboard::receive(const std::string& mime, double secs, std::size_t max_bytes) {
    if (!current_) return std::nullopt;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the clipboard");
    zwlr_data_control_offer_v1_receive(current_, mime.c_str(), p[1]);
    // This thread waits below instead of returning to loop(), so the request has to be sent now.
    wl_display_flush(conn_.get());
    // End of file comes only when every write end is closed, ours included; left open, each read
    // would run into the timeout.
    close(p[1]);
    std::string out;
    double end = now_secs() + secs;
    bool ok = false;
    for (;;) {
        double left = end - now_secs();
        if (left <= 0) break;
        pollfd f{p[0], POLLIN, 0};
        // The extra millisecond makes up for truncation: with 0.4 ms left the wait is 1 ms, not a
        // zero timeout that would spin. The deadline check ends the loop.
        if (poll(&f, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buf[65536];
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n == 0) {
            ok = true;
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
        // Exactly `max_bytes` still passes; one byte more fails.
        if (out.size() > max_bytes) break;
    }
    close(p[0]);
    if (!ok) return std::nullopt;
    return out;
}

// The preference order of the types decides, not the order of the offers. HTML alone gives no
// text.
std::optional<std::string> WlClipboard::text_of(const std::vector<Offer>& offers) const {
    for (const char* m : {UTF8_MIME, "UTF8_STRING", "text/plain"})
        for (auto& o : offers)
            if (o.mime == m) return lf_to_crlf(o.data);
    return std::nullopt;
}

std::optional<std::string> WlClipboard::text() {
    std::optional<std::string> out;
    call([&] {
        // Our own words come straight from ours_. Asking through the compositor would have this
        // thread wait in receive() for a send() that it must handle itself.
        if (source_) {
            out = text_of(ours_);
            return;
        }
        if (!current_) return;
        auto& mimes = offers_[current_];
        for (const char* m : {UTF8_MIME, "UTF8_STRING", "text/plain"}) {
            if (std::find(mimes.begin(), mimes.end(), m) == mimes.end()) continue;
            auto got = receive(m, READ_SECS, SIZE_MAX);
            // Throwing separates an owner that stayed silent from a selection without text, which
            // returns nothing.
            if (!got) throw std::runtime_error("the clipboard's owner did not answer");
            out = lf_to_crlf(*got);
            return;
        }
    });
    return out;
}

// Replaces whatever we offered before; an empty list clears the selection. Must run on the
// clipboard's thread, which put() and restore() ensure through call().
void WlClipboard::own(std::vector<Offer> offers) {
    if (source_) {
        zwlr_data_control_source_v1_destroy(source_);
        source_ = nullptr;
    }
    if (primary_) {
        // What the primary selection offered ends with the words it offered.
        zwlr_data_control_device_v1_set_primary_selection(device_, nullptr);
        zwlr_data_control_source_v1_destroy(primary_);
        primary_ = nullptr;
    }
    ours_ = std::move(offers);
    // Reset before the new source is set, because a program may read it during the roundtrip
    // below, and that read must count.
    read_ = false;
    if (ours_.empty()) {
        zwlr_data_control_device_v1_set_selection(device_, nullptr);
        serving_ = false;
    } else {
        source_ = new_source();
        zwlr_data_control_source_v1_add_listener(source_, &SOURCE, this);
        for (auto& o : ours_) zwlr_data_control_source_v1_offer(source_, o.mime.c_str());
        zwlr_data_control_device_v1_set_selection(device_, source_);
        serving_ = true;
    }
    // The compositor answers with the new selection's offer before the roundtrip ends.
    if (wl_display_roundtrip(conn_.get()) < 0)
        throw std::runtime_error("the compositor closed the clipboard");
}

// Wayland programs get LF line ends, and text() turns them back into CRLF. The same words go out
// under several names for older programs, with STRING in Latin-1.
void WlClipboard::put(const std::string& text, const std::optional<std::string>& html, bool private_mark,
                      int) {
    call([&] {
        std::string lf = crlf_to_lf(text);
        std::vector<Offer> offers = {{UTF8_MIME, lf, true},
                                     {"text/plain", lf, true},
                                     {"UTF8_STRING", lf, true},
                                     {"TEXT", lf, true},
                                     {"STRING", utf8_to_latin1(lf), true}};
        if (html) offers.push_back({"text/html", html_document(*html), true});
        if (private_mark) offers.push_back({PRIVATE_MIME, "secret", false});
        own(std::move(offers));
    });
}

// Copies the selection within the time and size limits; formats that fail are named in left_out,
// so the caller gets what could be read.
ClipSnapshot WlClipboard::snapshot() {
    ClipSnapshot snap;
    call([&] {
        if (source_) {
            for (auto& o : ours_) {
                snap.formats.push_back({o.mime, o.mime, 8, o.data});
                snap.listed.push_back(o.mime);
            }
            snap.text = text_of(ours_);
            return;
        }
        if (!current_) return;
        std::vector<std::string> mimes = offers_[current_];
        double end = now_secs() + SNAPSHOT_SECS;
        std::size_t total = 0;
        std::map<std::string, std::string> got;
        for (auto& m : read_order(mimes)) {
            // Two formats that each use up their 0.25 s consume the whole 0.5 s, and the remaining
            // ones are left out without being asked for.
            double left = std::min(SNAP_FORMAT_SECS, end - now_secs());
            std::optional<std::string> data;
            // The subtraction cannot wrap, since each read stays within what remains. After two
            // formats of 32 MiB the limit is 0, and only an empty one still passes.
            if (left > 0) data = receive(m, left, std::min(SNAP_FORMAT_BYTES, SNAP_TOTAL_BYTES - total));
            if (!data) {
                snap.left_out.push_back(m);
                continue;
            }
            total += data->size();
            got[m] = std::move(*data);
        }
        // Reading went text first; this second pass puts the results back in the owner's order.
        for (auto& m : mimes) {
            auto it = got.find(m);
            if (it == got.end()) continue;
            snap.formats.push_back({m, m, 8, it->second});
            snap.listed.push_back(m);
        }
        for (const char* m : {UTF8_MIME, "UTF8_STRING", "text/plain"})
            if (auto* f = snap.find(m)) {
                snap.text = lf_to_crlf(f->data);
                break;
            }
    });
    return snap;
}

// Offers the formats in their listed order, skipping names without data. An empty snapshot clears
// the selection, and the private mark is added only when there is something to mark and it is not
// there already.
void WlClipboard::restore(const ClipSnapshot& snap, bool private_mark) {
    call([&] {
        std::vector<Offer> offers;
        std::vector<std::string> order = snap.listed;
        if (order.empty())
            for (auto& f : snap.formats) order.push_back(f.name);
        for (auto& name : order)
            if (auto* f = snap.find(name)) offers.push_back({f->name, f->data, is_text_mime(f->name)});
        if (private_mark && !snap.has(PRIVATE_MIME) && !offers.empty())
            offers.push_back({PRIVATE_MIME, "secret", false});
        own(std::move(offers));
    });
}

HandOver WlClipboard::hand_over(double) {
    // Nothing on a Wayland desktop takes a selection over from a client that leaves, unless a
    // clipboard manager of its own copied it already (which nobody can tell from here).
    return serving_.load() ? HandOver::lost : HandOver::not_ours;
}

}  // namespace ambrel::wayland
