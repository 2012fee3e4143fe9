// Finished text into whatever window has the keyboard focus: the text goes on the clipboard, the
// window's paste keys are pressed (Ctrl+V, or a terminal's own), and once the window has taken
// the words the person's own clipboard is put back, exactly as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/timers.h"
#include "delivery/paste_keys.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/key_sender.h"

namespace ambrel {

inline constexpr int OWN_KEYS_MS = 300;       // input this soon after our Ctrl+V is our own
inline constexpr double KEYS_SETTLE = 0.06;   // keys that were down stay up this long first
inline constexpr double CLIP_SETTLE = 0.03;   // between the clipboard and the Ctrl+V
inline constexpr double RESTORE_SECS = 3.0;   // the person's clipboard comes back after this
inline constexpr double KEYS_GIVE_UP = 30.0;  // keys held longer (no dictation recording): leave the text
inline constexpr double KEYS_POLL = 0.005;
inline constexpr std::size_t OURS_KEPT = 5;
inline constexpr double READ_SETTLE = 0.3;  // after a read, the reader may still ask for more formats
// After the restore time, a window that has still not asked for the words never will: the person's
// clipboard comes back all the same (the words stay in the history and the notice).
inline constexpr double UNREAD_GIVE_UP = 5.0;

// How the latest paste ended.
enum class PasteEnd {
    pending,      // the person's clipboard is still to come back
    taken,        // the window the keys went to took the words
    focus_moved,  // another window came to the front during the paste (a dialog, say): not a success
    not_taken,    // the window never asked for the words
};

struct Payload {
    std::string text;                 // trailing white space gone, "\r\n" line ends, a space after prose
    std::optional<std::string> html;  // list markup for a dictated list
};
Payload make_payload(const std::string& text);

struct PastePorts {
    Clipboard& clipboard;
    KeySender& keys;
    Desktop& desktop;
    Timers& timers;                               // the restore timer
    std::function<double()> now = monotonic_now;  // monotonic seconds
    std::function<void(double)> sleep = nullptr;  // real sleep when not given
};

class Paster {
  public:
    explicit Paster(PastePorts ports);
    ~Paster();
    Paster(const Paster&) = delete;
    Paster& operator=(const Paster&) = delete;

    // Pastes a dictation once the talk keys are up; false when the text was left on the clipboard.
    bool type_text(const std::string& text, const std::function<bool()>& keys_held,
                   const std::function<bool()>& recording);
    // A second Ctrl+V after the paste check found the box unchanged; false when nothing was done.
    bool type_again(const std::string& text, double pressed, const std::function<bool()>& keys_held,
                    const std::function<bool()>& still_ok = nullptr);
    // The person pressed a key or used the mouse after our last Ctrl+V.
    bool used_since_press();
    // One log line about the last Ctrl+V (titles, classes and timings; never the words).
    std::string about_press();
    // The application did not take the paste: the words stay on the clipboard. The person's own
    // clipboard is kept and comes back once the words have been pasted by hand.
    void leave_on_clipboard(const std::string& text);
    // The process is about to end: a restore that only waited for its timer runs now, and the
    // clipboard is handed to the desktop's clipboard manager (waiting at most `secs`).
    HandOver hand_over_at_exit(double secs = 2.0);

    bool typing() const { return typing_.load(); }
    // A restore of the person's clipboard is still to come (its timer, or the target's read).
    bool restore_pending();
    // How the latest paste ended (pending until the person's clipboard is back).
    PasteEnd paste_end();
    double last_press() const { return last_press_.load(); }
    // The keys of the latest paste (Ctrl+V before the first).
    PasteKeys last_keys() const { return last_keys_.load(); }
    // The notice for words left on the clipboard: the keys that paste in the window in front now
    // ("Press Ctrl+V"; a terminal's "Press Ctrl+Shift+V").
    std::string press_notice();

  private:
    struct KeysWait {
        bool gave_up = false;
        std::optional<double> up_at;  // when the keys came up; none when never down
    };
    struct PressInfo {
        std::optional<long long> keys_up_ms;
        std::optional<std::uint32_t> input_ms;
        std::string window;
        PasteKeys keys = PasteKeys::ctrl_v;
    };

    KeysWait wait_for_keys(const std::function<bool()>& keys_held, const std::function<bool()>& recording,
                           bool shift_counts);
    bool put(const std::string& text, bool press, std::optional<double> keys_up, bool again, double pressed,
             const std::function<bool()>& ready);
    void press_keys(PasteKeys keys);
    PasteKeys keys_for_window();
    bool shift_counts(PasteKeys keys);
    void restore(std::uint64_t gen, bool give_up);
    // `give_up`: put the person's clipboard back even when the window never asked for the words.
    void restore_locked(std::uint64_t gen, bool give_up);
    std::uint64_t window_in_front();
    void target_read();
    bool is_ours(const std::string& text) const;
    std::optional<std::uint32_t> press_tick() const;
    void sleep(double secs);

    PastePorts p_;
    std::mutex lock_;  // every clipboard use and every press
    std::atomic<bool> typing_{false};
    std::atomic<double> last_press_{0};
    std::atomic<PasteKeys> last_keys_{PasteKeys::ctrl_v};
    std::atomic<std::int64_t> last_press_tick_{-1};  // -1: none
    std::optional<ClipSnapshot> orig_;               // the person's own clipboard, every format
    std::deque<std::string> ours_;
    Timers::Id restore_timer_ = 0;
    std::uint64_t restore_gen_ = 0;
    std::uint64_t awaiting_read_ = 0;  // a restore held back until the target reads (its generation)
    // Words left for the person: only a read after their own input since counts (not a
    // clipboard manager's look at them).
    std::optional<std::uint32_t> left_at_tick_;
    std::optional<PressInfo> press_info_;
    std::uint64_t press_window_ = 0;  // the window the keys went to; 0 when unknown
    std::uint64_t end_window_ = 0;    // the window in front as the paste ended
    bool unread_ = false;             // the paste ended without the window asking for the words
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace ambrel
