// Recording fakes of the microphone and the transcriber, and a rig that wires a Dictation to them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "dictation/pipeline.h"

namespace ambrel::test {

// start, stop and blocks take the lock, as does event_list, so a test can read the events while
// the dictation works on another thread.
class FakeMic : public MicPort {
public:
    std::optional<std::vector<Block>> start() override {
        std::lock_guard g(lock);
        events.push_back("start");
        // The attempt is already in events at this point, so a test can see that a missing
        // microphone was asked for.
        if (!present) return std::nullopt;
        current_secs = next_secs;  // fixed at key-down, whenever the hand-over comes
        return preroll;
    }
    Recording stop() override {
        std::lock_guard g(lock);
        events.push_back("stop");
        Recording r;
        r.secs = current_secs;
        r.peak = next_peak;
        // The length follows from the seconds at 16000 samples each, so 1.0 s gives 16000, and
        // every sample equals the peak. Length, duration and loudness therefore agree with each
        // other.
        r.samples.assign(static_cast<std::size_t>(current_secs * 16000), static_cast<float>(next_peak));
        return r;
    }
    std::vector<Block> blocks() override {
        std::lock_guard g(lock);
        return recorded;
    }
    double learned_gain() override { return 1.0; }
    double learn(const std::vector<float>&) override { return 0.05; }
    double gain_for(double) override { return 1.0; }
    void save(const std::vector<float>&, const std::string&, const std::string&) override {}
    void play_start_tone() override {}
    void play_stop_tone() override {}

    std::vector<std::string> event_list() {
        std::lock_guard g(lock);
        return events;
    }

    std::mutex lock;
    bool present = true;
    // One block of 320 samples, 20 ms at 16000 a second. Passed on unchanged, it shows up in the
    // transcriber's events as "begin 1".
    std::vector<Block> preroll{Block(320, 0.0f)};
    std::vector<Block> recorded;
    double next_secs = 1.0;
    double current_secs = 1.0;
    double next_peak = 0.5;
    std::vector<std::string> events;
};

// Its reply comes from a producer run on the finishing thread.
class FakeResult : public Result {
public:
    explicit FakeResult(std::function<Reply()> producer) : producer_(std::move(producer)) {}
    // The argument is ignored. The reply takes as long as the producer does, so one that blocks
    // holds up the calling thread, and one that throws does so from here.
    Reply server(double) override { return producer_(); }

private:
    std::function<Reply()> producer_;
};

inline Reply ok_reply(const std::string& text) { return Reply{reply_status::OK, text, false, "", "test"}; }

class FakeTranscriber : public TranscriberPort {
public:
    void begin(const std::vector<Block>& pre) override {
        std::lock_guard g(lock);
        events.push_back("begin " + std::to_string(pre.size()));
    }
    void feed(const Block& b) override {
        std::lock_guard g(lock);
        // The first sample is enough to tell blocks apart and check their order; an empty block
        // has none and is noted as 0.
        fed.push_back(b.empty() ? 0.0f : b[0]);
    }
    std::shared_ptr<Result> finish(std::vector<float> samples, const std::string& tok) override {
        std::lock_guard g(lock);
        // No samples means the dictation was thrown away, which is noted as "discard" and without
        // the token.
        events.push_back(samples.empty() ? "discard" : "finish " + tok);
        std::function<Reply()> producer = [] { return ok_reply("words"); };
        // A discarded dictation takes no reply from the queue, so the prepared ones stay matched
        // to those with audio. Once the queue is empty the reply is "words".
        if (!samples.empty() && !replies.empty()) {
            producer = std::move(replies.front());
            replies.pop_front();
        }
        return std::make_shared<FakeResult>(std::move(producer));
    }
    // Runs without the lock, so a local_words that blocks does not hold up begin, feed or finish.
    std::string local(const std::vector<float>&) override { return local_words(); }

    std::mutex lock;
    std::vector<std::string> events;
    std::vector<float> fed;
    std::deque<std::function<Reply()>> replies;  // one per handed-over dictation, in order
    std::function<std::string()> local_words = [] { return std::string("local words"); };
};

// The condition is tested before the time limit, so one that already holds returns true without
// sleeping. It runs on the calling thread with no lock held and must do its own locking for shared
// data.
inline bool wait_for(const std::function<bool()>& pred, double secs = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A Dictation wired to fakes; records states, typed texts, history and log lines.
struct Rig {
    FakeMic mic;
    FakeTranscriber tr;
    FakeTimers timers;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> states;
    std::vector<std::string> typed, history, logs;
    Who signed_in{"7", "tok-a"};
    std::string gate_notice;
    int stopped = 0, blocked = 0;
    bool quick = false;
    bool paste_ok = true;
    // What the correction watcher answers after a paste; empty: never answers.
    std::string check_answer = "landed";
    LogTap tap{[this](const std::string& l) {
        std::lock_guard g(lock);
        logs.push_back(l);
    }};
    // Declared last, so it is destroyed first: the fakes it was given and the members its hooks
    // write to are still there while it shuts down.
    std::unique_ptr<Dictation> d;

    explicit Rig(std::function<void(DictationHooks&)> tweak = {}) {
        DictationHooks h;
        h.on_state = [this](const std::string& s, const std::string& t) {
            std::lock_guard g(lock);
            states.emplace_back(s, t);
        };
        h.on_stopped = [this] { ++stopped; };
        h.on_blocked = [this] { ++blocked; };
        h.gate = [this] {
            std::lock_guard g(lock);
            return gate_notice;
        };
        h.who = [this] {
            std::lock_guard g(lock);
            return signed_in;
        };
        h.finished_before = [this](const std::vector<Block>&) { return quick; };
        h.type_text = [this](const std::string& text, const std::function<bool()>&, const std::function<bool()>&) {
            std::lock_guard g(lock);
            // Noted before paste_ok is returned, so typed also holds words whose paste was
            // reported as failed.
            typed.push_back(text);
            return paste_ok;
        };
        h.history_add = [this](const std::string& text, double, const std::string&, const std::string&) {
            std::lock_guard g(lock);
            history.push_back(text);
        };
        h.on_typed = [this](const std::string&, const std::string&, const std::string&, Checked checked) {
            std::string answer;
            {
                // The answer is copied under the lock, but checked is called after its release.
                // The callback may lead to another hook that takes this same mutex, which is not
                // recursive, and that would deadlock.
                std::lock_guard g(lock);
                answer = check_answer;
            }
            if (!answer.empty()) checked(answer);
        };
        h.write_stack = [] {};
        // Comes after the defaults, so a test can replace single hooks, and before the move, after
        // which changes to h would have no effect.
        if (tweak) tweak(h);
        d = std::make_unique<Dictation>(mic, tr, timers, std::move(h));
        d->set_state(IDLE);
    }

    // Key-down, key-up, and the post-roll run out.
    void dictate() {
        d->start();
        d->stop();
        // The post-roll ends on the fake timers, so without this step the dictation would not be
        // handed over. The words are typed on another thread; call settle before looking at them.
        timers.advance(0.5);
    }
    std::vector<std::string> typed_list() {
        std::lock_guard g(lock);
        return typed;
    }
    bool logged(const std::string& line) {
        std::lock_guard g(lock);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    // Both ends must match, and an empty end matches any line. The length is compared first,
    // because l.size() - end.size() would wrap around for a line shorter than end.
    bool logged_prefix(const std::string& start, const std::string& end = "") {
        std::lock_guard g(lock);
        for (auto& l : logs)
            if (l.rfind(start, 0) == 0 && l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    }
    // Waits until every handed-over dictation has left the paster.
    bool settle() { return wait_for([this] { return d->finishing() == 0; }); }
};

}  // namespace ambrel::test
