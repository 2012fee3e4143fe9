// The CLIPBOARD selection on a connection and a thread of its own, so that it works from any
// thread: serves other programs while we own it (large data incrementally; PRIMARY too when
// asked), reads theirs within time and size limits, notes when a program has taken the text we
// put there, and hands what we serve to the desktop's clipboard manager.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/x11/xdisplay.h"

namespace ambrel::x11 {

inline constexpr double READ_SECS = 1.0;   // the text of another program's clipboard
inline constexpr double CALL_SECS = 10.0;  // any one call on the clipboard's thread
// How long a program may go on using a list of formats it asked for (its clock counts whole seconds).
inline constexpr double LIST_KEPT_SECS = 2.1;
// The snapshot before a paste holds up the words: it is bounded in time (the list of formats,
// each format, the whole) and in size (each format, the whole); text formats come first.
inline constexpr double SNAPSHOT_SECS = 0.5;
inline constexpr double SNAP_TARGETS_SECS = 0.25;
inline constexpr double SNAP_FORMAT_SECS = 0.25;
inline constexpr std::size_t SNAP_FORMAT_BYTES = 32u << 20;
inline constexpr std::size_t SNAP_TOTAL_BYTES = 64u << 20;

// Reads events until one is `want`ed (returned) or `secs` pass (none); the others go to `other`.
std::optional<XEvent> wait_for_event(Display* dpy, const std::function<bool(const XEvent&)>& want,
                                     const std::function<void(XEvent&)>& other, double secs);

class X11Clipboard final : public Clipboard {
  public:
    X11Clipboard();
    ~X11Clipboard() override;

    bool available() const override { return ok_; }
    std::optional<std::string> text() override;
    void put(const std::string& text, const std::optional<std::string>& html_fragment, bool private_mark,
             int tries = 10) override;
    ClipSnapshot snapshot() override;
    void restore(const ClipSnapshot& snap, bool private_mark) override;
    std::optional<bool> read_since_put() override { return read_.load(); }
    void on_read(std::function<void()> fn) override;
    void offer_selection_too() override;
    HandOver hand_over(double secs) override;
    bool serving() override { return serving_.load(); }
    void set_keeper(std::vector<std::string> args) override;
    double list_settle() override;

  private:
    struct Offer {
        Atom type = None;
        int unit = 8;
        std::string data;
        bool text = false;  // reading it counts as taking our words
    };
    struct Outgoing {  // one incremental transfer to a requestor
        Window requestor;
        Atom property;
        Atom type;
        int unit;
        std::string data;
        std::size_t offset = 0;
        bool text = false;
        double last = 0;
    };
    struct Prop {
        Atom type = None;
        int unit = 8;
        std::string data;
    };

    // Runs `fn` on the clipboard's thread and waits for it (rethrowing its failure).
    void call(const std::function<void()>& fn);
    void loop();
    void pump(double max_wait);
    void handle(XEvent& ev);
    void serve(const XSelectionRequestEvent& r);
    bool write_target(Window requestor, Atom property, Atom target, bool& counts, bool primary);
    void send_chunk(Outgoing& o);
    void on_property(const XPropertyEvent& e);
    // Another program's CLIPBOARD as `target`; none when it has no such format. Throws when the
    // owner does not answer within `secs` (NoAnswer) or the data is slower or larger than allowed.
    // `selection` None: CLIPBOARD.
    std::optional<Prop> convert(Atom target, double secs, std::size_t max_bytes = SIZE_MAX, Atom selection = None);
    std::map<Atom, Offer> text_offers(const std::string& lf, bool counts);
    Time server_time();
    void own(std::map<Atom, Offer> offers, std::vector<Atom> listed, std::optional<std::string> text,
             int tries);
    // Ends our words on PRIMARY; the person's selection from before comes back when `give_back`.
    void drop_primary(Time t, bool give_back = true);
    void note_read();
    HandOver save_to_manager(double secs);
    // Starts this program's clipboard keeper with what we serve; true once it took the clipboard.
    bool hand_to_keeper(double secs);
    bool is_text_target(Atom a) const;
    std::size_t max_chunk() const;

    Connection conn_;
    bool ok_ = false;
    Window win_ = None;
    Atom clipboard_, primary_, targets_, timestamp_, multiple_, incr_, atom_pair_, utf8_, time_prop_;
    unsigned next_prop_ = 0;  // each read its own property: a late answer cannot spoil the next
    int wake_[2] = {-1, -1};

    std::mutex task_lock_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    // Only the clipboard's thread touches these.
    std::map<Atom, Offer> offer_;
    std::vector<Atom> listed_;  // what TARGETS answers, in order
    std::optional<std::string> our_text_;
    bool owner_ = false;
    bool primary_owner_ = false;  // PRIMARY serves our words
    bool primary_back_ = false;   // PRIMARY serves the person's selection from before our words
    std::map<Atom, Offer> primary_kept_;
    std::vector<Atom> primary_listed_;
    Time owned_at_ = CurrentTime;
    double list_read_at_ = -1;  // when another program last asked for our list of formats
    // When another program last took the clipboard: programs that watch it ask the new owner for its
    // list then, and may keep that list past our put. 0: the server cannot tell (no XFixes).
    double owner_changed_at_ = -1;
    int fixes_event_ = 0;
    double list_read_before_put_ = -1;
    std::vector<Outgoing> outgoing_;
    std::deque<XEvent> waiting_;  // events another step is looking for

    std::atomic<bool> read_{false};
    std::atomic<bool> serving_{false};
    std::mutex read_lock_;
    std::function<void()> on_read_;
    std::vector<std::string> keeper_;  // the clipboard's thread only
};

}  // namespace ambrel::x11
