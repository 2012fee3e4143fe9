// Fakes for driving a live meeting window without a server or devices: a session whose events the
// test emits, a capture that records what the window set, a window-thread queue the test drains,
// and time the test moves on. Also used to put a window on screen for screenshots.
#pragma once

#include <QApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meeting_windows/live_parts.h"
#include "meeting_windows/meeting_window.h"

namespace ambrel::test {

// A gate a fake call waits behind until the test opens it.
class Gate {
  public:
    // There is no closing again: once open, later waits pass straight through.
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(m_);
        // The limit keeps a forgotten open() from hanging the test for good. The result is
        // ignored, so after 20 seconds the caller simply goes on.
        cv_.wait_for(g, std::chrono::seconds(20), [this] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The set-up fields are plain members without a lock, so fill them in before the window can reach
// them from another thread. What the window did is kept in atomics or under m.
class FakeMeeting : public meetings::LiveMeeting {
  public:
    explicit FakeMeeting(meetings::OnEvent on_event) : on_event_(std::move(on_event)) {}

    // What the test sets up.
    std::string give_id = "m1";
    std::optional<std::string> start_error;  // start() throws this when given
    // Null means start() does not wait.
    std::shared_ptr<Gate> start_gate;
    std::optional<std::string> rename_key;  // what rename() answers; nothing: no answer
    std::optional<Json> record;             // what read() answers
    std::string final_notes;
    std::pair<std::optional<std::string>, std::optional<std::string>> answer{std::string("An answer."),
                                                                             std::nullopt};

    // What the window did.
    std::atomic<int> starts{0}, stops{0}, feeds{0};
    std::atomic<double> stop_wait{0}, grace{0};
    // Guards asked, renames and id_; take it before reading the two lists while calls may still
    // arrive. It is mutable because the const id() locks it.
    mutable std::mutex m;
    std::vector<std::string> asked;
    std::vector<std::string> renames;  // "who=name"

    // Runs the window's handler at once, on the calling thread.
    void send(const Json& ev) { on_event_(ev); }

    std::string start() override {
        ++starts;
        // The order matters: the start is counted before the gate, so a test can see it pending,
        // and the error is thrown after the gate, so a late failure can be played. The mutex is
        // taken last, which lets id() answer, still empty, while start() waits.
        if (start_gate) start_gate->wait();
        if (start_error) throw meetings::MeetingError(*start_error);
        std::lock_guard<std::mutex> g(m);
        id_ = give_id;
        return id_;
    }
    void feed(std::string) override { ++feeds; }
    std::string stop(double wait) override {
        ++stops;
        stop_wait = wait;
        // The ended event is delivered before stop() returns, and again on each further call. The
        // mutex is not held here, so the handler may call id() or ask() without a deadlock.
        on_event_(Json{{"type", "ended"}, {"notes", final_notes}});
        return final_notes;
    }
    std::pair<std::optional<std::string>, std::optional<std::string>> ask(
        const std::string& question) override {
        std::lock_guard<std::mutex> g(m);
        asked.push_back(question);
        return answer;
    }
    std::optional<std::string> rename(const std::string& who, const std::string& name,
                                      std::optional<long long>) override {
        std::lock_guard<std::mutex> g(m);
        // Stored as, for example, "s1=Dana"; the line number is dropped. The answer is rename_key
        // whatever the speaker.
        renames.push_back(who + "=" + name);
        return rename_key;
    }
    std::optional<Json> read() override { return record; }
    std::string id() const override {
        std::lock_guard<std::mutex> g(m);
        return id_;
    }
    bool done() const override { return true; }
    void set_paused(bool on) override { paused_ = on; }
    bool paused() const override { return paused_; }
    void give_grace(double secs) override { grace = secs; }

  private:
    meetings::OnEvent on_event_;
    std::string id_;
    std::atomic<bool> paused_{false};
};

// No audio is opened. The test plays the device by calling on_chunk and on_problem, which the
// window supplied, and by setting level.
class FakeCapture : public meetings::LiveCapture {
  public:
    std::optional<std::string> start_error;
    std::atomic<int> starts{0}, stops{0};
    std::atomic<float> level{0};
    std::function<void(const std::string&)> on_problem;
    std::function<void(std::string)> on_chunk;

    void start() override {
        // Counted before the throw, so a failed start shows up in starts as well.
        ++starts;
        if (start_error) throw std::runtime_error(*start_error);
    }
    void stop() override { ++stops; }
    void set_paused(bool on) override { paused_ = on; }
    void set_mic_on(bool on) override { mic_on_ = on; }
    void set_noise_filter(bool on) override { filter_ = on; }
    bool paused() const override { return paused_; }
    bool mic_on() const override { return mic_on_; }
    bool noise_filter() const override { return filter_; }
    float level_left() const override { return level; }

  private:
    // The filter's initial value is replaced when the capture is made through FakeMeetingSetup.
    std::atomic<bool> paused_{false}, mic_on_{true}, filter_{true};
};

// The window thread's queue, drained by the test.
class UiQueue {
  public:
    void post(std::function<void()> fn) {
        // Can be called from any thread; the function runs later, on whichever thread drains.
        std::lock_guard<std::mutex> g(m_);
        q_.push_back(std::move(fn));
    }
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                // The lock covers just taking the function out, not running it, so a function may
                // post more work. That work runs in this same drain, so one that keeps reposting
                // itself would never let it end.
                std::lock_guard<std::mutex> g(m_);
                if (q_.empty()) break;
                fn = std::move(q_.front());
                q_.pop_front();
            }
            fn();
        }
        // Qt's own events come after the queue is empty; whatever their handlers post waits for
        // the next drain.
        QApplication::processEvents();
    }
    // Drains until `done` holds (worker threads report back meanwhile); false after 10 s.
    bool until(const std::function<bool()>& done) {
        // 1000 rounds with a 10 ms sleep make the 10 seconds, plus the time the work takes. The
        // condition is checked after each drain, so it sees that round's results.
        for (int i = 0; i < 1000; ++i) {
            drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    std::mutex m_;
    std::deque<std::function<void()>> q_;
};

// Wall-clock time and one-shot timers that only move when the test says so.
class FakeTime {
  public:
    double t = 1'700'000'000;
    meetings::LiveTime time() {
        // Both functions refer to this object, so it must outlive the window using them and stay
        // at the same address.
        return {[this] { return t; },
                [this](int ms, std::function<void()> fn) {
                    // Keyed by due time in seconds, then by a running number: 250 ms asked for at
                    // 100 is due at 100.25, and timers due together run in the order they were
                    // set.
                    due_.emplace(std::make_pair(t + ms / 1000.0, seq_++), std::move(fn));
                }};
    }
    // Moves on by `secs`, running every timer that falls due, in order.
    void advance(double secs) {
        double end = t + secs;
        // The map is looked at afresh each round, so timers set by a callback also run if they
        // fall due in time: one that sets itself again every second runs three times in
        // advance(3).
        while (!due_.empty() && due_.begin()->first.first <= end + 1e-9) {
            auto it = due_.begin();
            // The clock stands at the timer's own due time while it runs, so new delays count from
            // there. The max keeps it from going back for a timer that is overdue.
            t = std::max(t, it->first.first);
            auto fn = std::move(it->second);
            // Removed before the call, so that a callback which itself advances the time doesn't
            // run this timer again.
            due_.erase(it);
            fn();
        }
        t = end;
    }

  private:
    std::map<std::pair<double, long>, std::function<void()>> due_;
    long seq_ = 0;
};

// One window on fakes, with handles on all of them.
struct FakeMeetingSetup {
    // The functions made by deps() point back into this object, so keep it alive and in place for
    // as long as the window.
    UiQueue ui;
    FakeTime time;
    // Not owned: the window gets the unique_ptr, so this and capture are null until the window
    // makes them and dangle once it destroys them.
    FakeMeeting* meeting = nullptr;
    FakeCapture* capture = nullptr;
    std::function<void(FakeMeeting&)> prepare_meeting;
    std::function<void(FakeCapture&)> prepare_capture;

    // Ready for the next window (the queue and the time go on).
    void reset() {
        meeting = nullptr;
        capture = nullptr;
        prepare_meeting = nullptr;
        prepare_capture = nullptr;
    }

    meetings::MeetingWindowDeps deps(const std::string& app = "") {
        meetings::MeetingWindowDeps d;
        // Work for the window thread is only queued here; nothing of it happens until the test
        // calls drain() or until().
        d.ui_call = [this](std::function<void()> fn) { ui.post(std::move(fn)); };
        d.app = app;
        d.show = false;
        d.time = time.time();
        d.make_meeting = [this](meetings::OnEvent on_event, const std::string&) {
            auto fm = std::make_unique<FakeMeeting>(std::move(on_event));
            // Runs before the window receives the object, so errors, gates and answers are in
            // place for its first call.
            if (prepare_meeting) prepare_meeting(*fm);
            meeting = fm.get();
            return std::unique_ptr<meetings::LiveMeeting>(std::move(fm));
        };
        d.make_capture = [this](std::function<void(std::string)> on_chunk,
                                std::function<void(const std::string&)> on_problem, std::function<bool()>,
                                bool filter) {
            auto fc = std::make_unique<FakeCapture>();
            // Set ahead of prepare_capture, which can therefore override the filter and already
            // finds both callbacks in place.
            fc->set_noise_filter(filter);
            fc->on_problem = std::move(on_problem);
            fc->on_chunk = std::move(on_chunk);
            if (prepare_capture) prepare_capture(*fc);
            capture = fc.get();
            return std::unique_ptr<meetings::LiveCapture>(std::move(fc));
        };
        // From here on, questions to the user are answered at once without a dialog. A test that
        // needs another answer replaces the function in the returned value.
        d.quiet_end = [] { return true; };
        d.confirm = [](QWidget*, const std::string&, const std::string&) { return true; };
        d.ask_name = [](QWidget*, const std::string&, const std::string&) { return std::string(); };
        d.copy_text = [](const std::string&) {};
        return d;
    }
};

// A meeting well under way, for pictures: both sides talking, a name, words still coming, notes.
inline void play_sample_meeting(FakeMeeting& m) {
    m.send(Json{{"type", "status"}, {"text", "Live"}, {"ok", true}});
    // Each row is speaker key, name and text; s2 has no name, which shows a speaker not yet named.
    const char* said[][3] = {
        {"s1", "Dana Whitfield",
         "Thanks for joining. The plan today is the launch date and who owns the demo."},
        {"me", "Priya", "I can take the demo. I'll need the build by Thursday though."},
        {"s1", "Dana Whitfield", "Thursday works. Marco, can you confirm the build?"},
        {"s2", "", "Yes, Thursday morning. The installer is nearly done."},
        {"me", "Priya", "Great. Then let's keep the launch on the 14th."},
    };
    // Lines start at 4 seconds and follow 37 apart, at 4, 41, 78, 115 and 152, with ids 1 to 5.
    double at = 4;
    long long id = 1;
    for (auto& s : said) {
        m.send(
            Json{{"type", "line"}, {"id", id++}, {"who", s[0]}, {"name", s[1]}, {"at", at}, {"text", s[2]}});
        at += 37;
    }
    // Sent after the finished lines and without an id, so it stands as words still being spoken.
    m.send(Json{{"type", "partial"}, {"who", "them"}, {"text", "Sounds good, I'll send the invite"}});
    m.send(
        Json{{"type", "notes"},
             {"text",
              "About: Launch planning for the spring release.\n"
              "Action items:\n- Priya: prepare the demo (Thursday)\n- Marco: deliver the build (Thursday)\n"
              "Decisions:\n- The launch stays on the 14th\n"
              "Key points:\n- The installer is nearly done"}});
}

}  // namespace ambrel::test
