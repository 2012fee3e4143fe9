// Dictation: one object for the whole run, carrying every dictation from key-down to typed text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/timers.h"
#include "dictation/ports.h"
#include "dictation/slots.h"

namespace ambrel {

// States.
inline constexpr const char* LOADING = "loading";
inline constexpr const char* IDLE = "idle";
inline constexpr const char* LISTENING = "listening";
inline constexpr const char* WORKING = "working";
inline constexpr const char* DONE = "done";
inline constexpr const char* WARN = "warn";

// Constants of the pipeline.
inline constexpr double MIN_SECS = 0.3;
inline constexpr double MIN_PEAK = 0.005;
inline constexpr double MAX_SECS = 590.0;
inline constexpr double POSTROLL = 0.4;
inline constexpr double POSTROLL_MIN = 0.4;
inline constexpr double POSTROLL_QUIET = 0.16;
inline constexpr bool EVEN_VOLUME = false;
inline constexpr double CHECK_MAX = 6.0;
inline constexpr double POSTROLL_TICK = 0.04;
inline constexpr double IDLE_DELAY = 1.5;

// Notices.
inline constexpr const char* CAP_NOTICE = "Stopped at 10 minutes";

// Told once with "landed", "unknown" or "missed"; only the first call counts.
using Checked = std::function<void(const std::string& status)>;
using Who = std::pair<std::string, std::string>;  // (account id, token)

// Everything a dictation calls outside itself. Every callable but on_state has a harmless default.
struct DictationHooks {
    std::function<void(const std::string& state, const std::string& text)> on_state;
    std::function<bool()> keys_held;
    std::function<void()> on_stopped;
    std::function<std::string()> gate;  // empty: may start; else the notice
    std::function<void()> on_blocked;
    std::function<std::string()> whose;
    std::function<Who()> who;  // default: (whose(), "")
    std::function<void(const std::string& text, const std::string& uid, const std::string& tok, Checked checked)>
        on_typed;
    // The end-of-speech check at key-up: true when the person had already stopped talking.
    std::function<bool(const std::vector<Block>& blocks)> finished_before;

    // Finishing.
    std::function<std::optional<std::string>(const std::string& raw)> cleanup;  // nothing: a spoken cancel
    std::function<std::string(const std::string& text)> lists;
    std::function<std::string(const std::string& text, const Json& rules)> apply_replacements;
    std::function<Json()> rules;  // the account's Rules list
    // true when pasted; false when the words were left on the clipboard.
    std::function<bool(const std::string& text, const std::function<bool()>& keys_held,
                       const std::function<bool()>& recording)>
        type_text;
    std::function<bool()> typing;  // the paste's typing flag
    // The notice for words left on the clipboard; "Press Ctrl+V" when not given.
    std::function<std::string()> press_notice;
    std::function<void(const std::string& text, double secs, const std::string& uid, const std::string& tok)>
        history_add;
    // Writes the current thread's stack to the error file.
    std::function<void()> write_stack;
    std::function<double()> wall_now;
};

// What the hand-over gives the finishing step.
struct Job {
    std::vector<float> wav;  // after the gain
    double secs = 0;
    double peak = 0;
    std::shared_ptr<Result> result;
    long gen = 0;
    SlotPtr slot;
    std::string uid;
    std::string tok;
    std::vector<float> raw;  // before the gain
};

class Dictation {
public:
    Dictation(MicPort& mic, TranscriberPort& tr, Timers& timers, DictationHooks hooks);
    ~Dictation();
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;

    void start();
    void stop(const std::string& notice = "", std::optional<long> only_gen = std::nullopt);
    void cancel();
    void hands_free_on();
    void toggle();
    void feed(const Block& block);
    void set_state(const std::string& state, const std::string& text = "");
    void warn_and_reset(const std::string& text, std::optional<long> gen = std::nullopt);
    bool notice(const std::string& text, double secs = 2.0);
    bool busy() const;
    void back_to_idle(double delay = IDLE_DELAY);

    // Readable from any thread without the lock; state and text are published together.
    std::pair<std::string, std::string> shown() const;
    std::string state() const { return shown().first; }
    std::string warn() const { return shown().second; }
    bool recording() const { return recording_.load(); }
    bool hands_free() const { return hands_free_.load(); }
    long gen() const;
    int finishing() const;

    static std::string short_notice(const std::string& detail);

private:
    struct Tail {
        long gen = 0;
        SlotPtr slot;
        std::string notice;
        std::string uid, tok;
        double gain = 1.0;
        Timers::Id timer = 0;
        bool quick = false;
        double t0 = 0;
        double loud = 0;
    };
    struct Check;

    std::optional<Job> end_tail();
    void postroll_check(std::shared_ptr<Tail> tail);
    void launch(std::optional<Job> job);
    void finish_safely(Job job);
    void finish(Job& job);
    void paster();
    Checked await_check(long gen);
    void spawn(std::function<void()> fn);
    void cancel_timer(Timers::Id& id);

    MicPort& mic_;
    TranscriberPort& tr_;
    Timers& timers_;
    DictationHooks hooks_;

    mutable std::recursive_mutex lock_;
    mutable std::mutex pub_lock_;
    std::string state_ = LOADING;
    std::string warn_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> hands_free_{false};
    long gen_ = 0;
    int finishing_ = 0;
    Timers::Id idle_timer_ = 0;
    Timers::Id cap_timer_ = 0;
    std::optional<long> checking_;
    std::shared_ptr<Tail> tail_;
    std::map<long, double> keyup_at_;
    std::set<Timers::Id> check_timers_;

    std::mutex feed_lock_;
    std::optional<std::vector<Block>> early_;
    double gain_ = 1.0;

    SlotQueue slots_;
    std::atomic<bool> stopping_{false};
    std::mutex threads_lock_;
    std::condition_variable threads_cv_;
    int threads_ = 0;
    std::thread paster_;
};

}  // namespace ambrel
