// The correction watcher: after each paste it checks that the words landed in the focused box
// (pressing Ctrl+V once more when that is safe), and watches the box for a while for fixes to
// learn. Everything runs on its own "learner" thread; nothing read from a box is logged or sent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/timers.h"
#include "learning/learned.h"
#include "learning/word_list.h"
#include "platform/focused_box.h"

namespace ambrel::learning {

inline constexpr double INTERVAL = 2.0;     // read period while watching; unchanged this long is settled
inline constexpr double WATCH_SECS = 90.0;  // length of a watch
inline constexpr double FIRST_READ = 0.5;   // wait before the first read after the paste
inline constexpr double LAND_SECS = 2.0;    // time the paste has to show up in the box
inline constexpr double LAND_POLL = 0.5;    // read period while the paste check runs, and after an edit
inline constexpr double GONE_SECS = 10.0;   // a box that gives no text this long is taken as closed
inline constexpr std::size_t FAST_MAX_CHARS = 10000;  // largest box read every LAND_POLL after an edit
inline constexpr std::size_t AGAIN_MAX_CHARS = 1000;  // texts this long are never pasted a second time
inline constexpr std::size_t BOXES_MAX = 40;          // kinds of box remembered for the next start
inline constexpr double NOTICE_WAIT = 120.0;          // how long the "Learned" notice keeps trying
inline constexpr double NOTICE_RETRY = 0.5;
inline constexpr std::size_t BLANK_MAX_CHARS = 40;  // longest line taken for a box's placeholder
inline constexpr std::size_t BLANKS_MAX = 20;       // placeholder lines kept in memory

using Checked = std::function<void(const std::string& status)>;  // "landed", "missed", "unknown"
using WhoPair = std::pair<std::string, std::string>;             // (account id, token)

// The learner thread's time: monotonic seconds, and a wait on its condition that ends at `until`
// or as soon as `woken()` holds (the lock is held around the call).
struct LearnerClock {
    std::function<double()> now;
    std::function<void(std::unique_lock<std::mutex>&, std::condition_variable&, double until,
                       const std::function<bool()>& woken)>
        wait_until;
};
LearnerClock real_learner_clock();

struct LearnerOptions {
    std::function<bool()> enabled;                                          // learning is on (must be given)
    std::function<WhoPair()> who;                                           // signed in now (must be given)
    std::function<bool(const std::vector<std::string>& names)> on_learned;  // false: not now
    std::function<std::unique_ptr<BoxField>()> grab;                        // the focused box
    std::function<std::vector<std::string>(const std::string& u, const std::string& tok,
                                           const std::vector<Learned>& items)>
        add;                                          // the names added
    std::function<std::vector<std::string>()> known;  // the Dictionary's names
    std::function<void(const std::string& text)> on_missed;
    std::function<double()> pressed_at;  // our last Ctrl+V (0: none)
    std::function<bool()> used_input;    // a key or the mouse since it (true when unknown)
    // A second Ctrl+V with the text; still_ok is asked right before it. True when pressed.
    std::function<bool(const std::string& text, double pressed, const std::function<bool()>& still_ok)>
        repaste;
    std::function<std::string()> about;  // a log line about the last Ctrl+V, never the words
    std::function<Json()> remembered;    // "paste_boxes"
    std::function<void(const Json& kinds)> remember;
    const WordList* words = nullptr;  // the everyday-word list (none: the rule's reduced forms)

    double interval = INTERVAL;
    double watch_secs = WATCH_SECS;
    double first_read = FIRST_READ;
    double land_secs = LAND_SECS;
    double land_poll = LAND_POLL;

    LearnerClock clock;                                   // default: real time
    Timers* timers = nullptr;                             // the notice's retries; default: own
    std::function<void(std::function<void()>)> run_save;  // default: a "learn-save" thread
};

class Learner {
  public:
    explicit Learner(LearnerOptions options);
    ~Learner();
    Learner(const Learner&) = delete;
    Learner& operator=(const Learner&) = delete;

    // The talk keys went up: note the focused box's text before anything is pasted.
    void snapshot();
    // A dictation was just pasted as account u with token tok; checked is told once.
    void watch(const std::string& inserted, const std::string& u, const std::string& tok, Checked checked);
    // soft: a new dictation started (only the watch for corrections ends); else everything stops.
    void stop(bool soft);

    // A watch or a snapshot is pending or under way (for tests).
    bool busy() const;

  private:
    struct Once;
    struct Job;
    struct Snap;
    struct Run;
    using KindKey = std::tuple<std::string, std::string, std::string>;

    void loop();
    void take_snapshot(bool fresh);
    void run_watch(Job& job);
    bool nap(const Job& job, double secs);
    bool current(const Job& job) const;
    bool enabled() const;
    WhoPair who() const;
    double pressed_at() const;
    bool used_input() const;
    std::unique_ptr<BoxField> grab() const;
    std::optional<BoxKind> kind_of(BoxField& box) const;
    void add_live(BoxField& box);
    bool trusted(BoxField& box, const std::string& judged_by);
    void took_paste(BoxField& box);
    std::string about_line(BoxField& box) const;
    std::string unsafe(const Job& job, BoxField& box, const std::string& before) const;
    bool paste_again(Job& job, BoxField& box, const std::string& before);
    void missed(Job& job);
    void note_blank(const Job& job, const std::string& base);
    void save(const std::string& u, const std::string& tok, std::vector<Learned> items);

    LearnerOptions o_;
    std::unique_ptr<ThreadTimers> own_timers_;
    Timers* timers_ = nullptr;

    mutable std::mutex lock_;
    std::condition_variable wake_cv_;
    bool wake_ = false;
    bool quit_ = false;
    bool running_ = false;
    std::unique_ptr<Job> pending_;
    bool snapshot_wanted_ = false;
    long gen_ = 0;
    long learn_gen_ = 0;

    // The learner thread's own.
    std::unique_ptr<Snap> snapshot_;
    double snap_retry_until_ = 0;  // a failed snapshot is tried again until then (0: not)
    double snap_next_ = 0;
    std::set<KindKey> live_kinds_;
    std::set<KindKey> took_kinds_;
    std::vector<BoxKind> kept_kinds_;
    std::deque<std::string> blanks_;

    std::thread thread_;
};

}  // namespace ambrel::learning
