#include "learning/watcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "learning/boxes.h"
#include "learning/filters.h"
#include "learning/learn.h"
#include "learning/tokens.h"
#include "platform/thread_name.h"
#include "learning/watcher_job.h"

namespace ambrel::learning {

namespace {

std::string lower_core(const Token& t) {
    return lower_ascii(t.core);
}

}  // namespace

LearnerClock real_learner_clock() {
    return {monotonic_now, [](std::unique_lock<std::mutex>& g, std::condition_variable& cv, double until,
                              const std::function<bool()>& woken) {
                double left = until - monotonic_now();
                if (left <= 0) return;
                cv.wait_for(g, std::chrono::duration<double>(left), woken);
            }};
}

Learner::Learner(LearnerOptions options) : o_(std::move(options)) {
    if (!o_.clock.now || !o_.clock.wait_until) o_.clock = real_learner_clock();
    if (o_.timers) {
        timers_ = o_.timers;
    } else {
        own_timers_ = std::make_unique<ThreadTimers>();
        timers_ = own_timers_.get();
    }
    if (!o_.run_save)
        o_.run_save = [](std::function<void()> fn) {
            std::thread([fn = std::move(fn)] {
                set_thread_name("learn-save");
                fn();
            }).detach();
        };
    if (o_.remembered) {
        try {
            kept_kinds_ = box_kinds(o_.remembered());
        } catch (...) {
            log("paste check: the kinds of text box from before can't be read:",
                cut(describe_current_exception(), 160));
        }
    }
    for (auto& k : kept_kinds_) {
        took_kinds_.insert({k.window_class, k.box_class, k.framework});
        live_kinds_.insert({k.window_class, k.box_class, k.framework});
    }
    if (!kept_kinds_.empty())
        log(strf("paste check: %zu kind(s) of text box seen taking a paste before", kept_kinds_.size()));
    thread_ = std::thread([this] { loop(); });
}

Learner::~Learner() {
    std::unique_ptr<Job> dropped;
    {
        std::lock_guard g(lock_);
        quit_ = true;
        ++gen_;
        dropped = std::move(pending_);
        wake_ = true;
    }
    wake_cv_.notify_all();
    if (dropped) (*dropped->answer)("unknown");
    if (thread_.joinable()) thread_.join();
}

void Learner::snapshot() {
    {
        std::lock_guard g(lock_);
        snapshot_wanted_ = true;
        wake_ = true;
    }
    wake_cv_.notify_all();
}

void Learner::watch(const std::string& inserted, const std::string& u, const std::string& tok,
                    Checked checked) {
    auto answer = std::make_shared<Once>();
    answer->fn = std::move(checked);
    if (inserted.empty()) {
        (*answer)("unknown");
        return;
    }
    auto job = std::make_unique<Job>();
    job->text = inserted;
    job->u = u;
    job->tok = tok;
    job->answer = answer;
    std::unique_ptr<Job> replaced;
    {
        std::lock_guard g(lock_);
        job->gen = ++gen_;
        job->learn_gen = learn_gen_;
        replaced = std::move(pending_);
        pending_ = std::move(job);
        wake_ = true;
    }
    wake_cv_.notify_all();
    if (replaced) (*replaced->answer)("unknown");
}

void Learner::stop(bool soft) {
    std::unique_ptr<Job> dropped;
    {
        std::lock_guard g(lock_);
        if (soft) {
            ++learn_gen_;
        } else {
            ++gen_;
            dropped = std::move(pending_);
        }
        wake_ = true;
    }
    wake_cv_.notify_all();
    if (dropped) (*dropped->answer)("unknown");
}

bool Learner::busy() const {
    std::lock_guard g(lock_);
    return running_ || pending_ || snapshot_wanted_ || wake_;
}

void Learner::loop() {
    set_thread_name("learner");
    for (;;) {
        std::unique_ptr<Job> job;
        bool snap = false;
        {
            std::unique_lock g(lock_);
            auto woken = [this] { return wake_ || quit_; };
            while (!woken()) {
                if (snap_retry_until_ > 0) {
                    if (o_.clock.now() >= snap_next_) {
                        g.unlock();
                        take_snapshot(false);
                        g.lock();
                    } else {
                        o_.clock.wait_until(g, wake_cv_, snap_next_, woken);
                    }
                    continue;
                }
                running_ = false;
                wake_cv_.wait(g, woken);
            }
            if (quit_) return;
            wake_ = false;
            job = std::move(pending_);
            snap = snapshot_wanted_;
            snapshot_wanted_ = false;
            running_ = true;
        }
        if (snap) take_snapshot(true);
        if (!job) continue;
        try {
            run_watch(*job);
        } catch (...) {
            log("learn: watcher failed:", cut(describe_current_exception(), 160));
        }
        (*job->answer)("unknown");
    }
}

bool Learner::enabled() const {
    try {
        return o_.enabled && o_.enabled();
    } catch (...) {
        return false;
    }
}

WhoPair Learner::who() const {
    try {
        return o_.who ? o_.who() : WhoPair{};
    } catch (...) {
        return {};
    }
}

double Learner::pressed_at() const {
    try {
        return o_.pressed_at ? o_.pressed_at() : 0.0;
    } catch (...) {
        return 0.0;
    }
}

bool Learner::used_input() const {
    try {
        return !o_.used_input || o_.used_input();
    } catch (...) {
        return true;
    }
}

std::unique_ptr<BoxField> Learner::grab() const {
    try {
        return o_.grab ? o_.grab() : nullptr;
    } catch (...) {
        log("learn: can't read the text box:", cut(describe_current_exception(), 120));
        return nullptr;
    }
}

std::optional<BoxKind> Learner::kind_of(BoxField& box) const {
    try {
        return box.kind();
    } catch (...) {
        return std::nullopt;
    }
}

void Learner::add_live(BoxField& box) {
    if (auto k = kind_of(box)) live_kinds_.insert({k->window_class, k->box_class, k->framework});
}

bool Learner::trusted(BoxField& box, const std::string& judged_by) {
    if (!judged_by.empty()) return true;
    auto k = kind_of(box);
    return k && live_kinds_.count({k->window_class, k->box_class, k->framework}) > 0;
}

void Learner::take_snapshot(bool fresh) {
    // A busy application may not answer at once: a failed snapshot is tried again until the
    // paste comes (a read after the Ctrl+V is never taken for the text before it).
    const double now = o_.clock.now();
    if (fresh) snap_retry_until_ = now + GONE_SECS;
    auto failed = [&] {
        if (o_.clock.now() >= snap_retry_until_)
            snap_retry_until_ = 0;
        else
            snap_next_ = std::max(now + o_.land_poll, o_.clock.now());
    };
    try {
        snapshot_.reset();
        auto box = grab();
        if (!box) return failed();
        auto text = box->read();
        if (!text) return failed();
        snap_retry_until_ = 0;
        if (!text->empty()) add_live(*box);
        auto snap = std::make_unique<Snap>();
        snap->box = std::move(box);
        snap->text = std::move(*text);
        snap->at = o_.clock.now();
        snap->retried = !fresh;
        snapshot_ = std::move(snap);
    } catch (...) {
        snapshot_.reset();
        log("learn: snapshot failed:", cut(describe_current_exception(), 160));
        failed();
    }
}

bool Learner::current(const Job& job) const {
    std::lock_guard g(lock_);
    return gen_ == job.gen && !quit_;
}

bool Learner::nap(const Job& job, double secs) {
    double until = o_.clock.now() + secs;
    std::unique_lock g(lock_);
    for (;;) {
        if (gen_ != job.gen || quit_) return false;
        bool retry = snap_retry_until_ > 0 && o_.clock.now() >= snap_next_;
        if (snapshot_wanted_ || retry) {
            bool fresh = snapshot_wanted_;
            snapshot_wanted_ = false;
            g.unlock();
            take_snapshot(fresh);
            g.lock();
            continue;
        }
        if (o_.clock.now() >= until) return true;
        double wake_at = snap_retry_until_ > 0 ? std::min(until, snap_next_) : until;
        o_.clock.wait_until(g, wake_cv_, wake_at,
                            [&] { return gen_ != job.gen || quit_ || snapshot_wanted_; });
    }
}

void Learner::took_paste(BoxField& box) {
    auto k = kind_of(box);
    if (!k) return;
    KindKey key{k->window_class, k->box_class, k->framework};
    bool seen_before = took_kinds_.count(key) > 0;
    took_kinds_.insert(key);
    if (!lasting(*k)) return;  // trusted until Ambrel stops, never stored
    kept_kinds_.erase(std::remove(kept_kinds_.begin(), kept_kinds_.end(), *k), kept_kinds_.end());
    kept_kinds_.push_back(*k);
    if (kept_kinds_.size() > BOXES_MAX) kept_kinds_.erase(kept_kinds_.begin(), kept_kinds_.end() - BOXES_MAX);
    if (seen_before || !o_.remember) return;
    try {
        Json all = Json::array();
        for (auto& kk : kept_kinds_) all.push_back(kind_json(kk));
        o_.remember(all);
        log("paste check: this kind of text box took a paste - remembered for next time (" + kind_label(*k) +
            ")");
    } catch (...) {
        log("paste check: can't remember this kind of text box:", cut(describe_current_exception(), 160));
    }
}

std::string Learner::about_line(BoxField& box) const {
    std::string about;
    if (o_.about) {
        try {
            about = o_.about();
        } catch (...) {
            about = "about: " + cut(describe_current_exception(), 120);
        }
    }
    std::string kind;
    if (auto k = kind_of(box)) kind = "box " + kind_label(*k);
    if (about.empty() && kind.empty()) return "";
    if (about.empty()) return " (" + kind + ")";
    if (kind.empty()) return " (" + about + ")";
    return " (" + about + "; " + kind + ")";
}

std::string Learner::unsafe(const Job& job, BoxField& box, const std::string& before) const {
    if (!box.same_focus()) return "the focus moved";
    if (used_input()) return "a key or the mouse was used after the paste";
    if (pressed_at() != job.pressed) return "another paste came since";
    auto now = box.read();
    if (!now || *now != before) return "the text box changed meanwhile";
    return "";
}

bool Learner::paste_again(Job& job, BoxField& box, const std::string& before) {
    if (!o_.repaste || job.tried_again) return false;
    job.tried_again = true;
    std::string why;
    auto k = kind_of(box);
    if (chars(job.text) >= AGAIN_MAX_CHARS)
        why = "long words: the app may have made them an attachment";
    else if (!k || !took_kinds_.count({k->window_class, k->box_class, k->framework}))
        why = "this kind of text box hasn't been seen taking a paste yet";
    else
        why = unsafe(job, box, before);
    if (why.empty()) {
        std::string found;
        auto still_ok = [&] {
            found = unsafe(job, box, before);
            return found.empty();
        };
        try {
            if (o_.repaste(job.text, job.pressed, still_ok)) return true;
            why = found.empty() ? "it couldn't be pasted again now" : found;
        } catch (...) {
            why = "pasting again failed: " + cut(describe_current_exception(), 120);
        }
    }
    log("paste check: not pasted again (" + why + ")");
    return false;
}

void Learner::missed(Job& job) {
    (*job.answer)("missed");
    if (!o_.on_missed) return;
    try {
        o_.on_missed(job.text);
    } catch (...) {
        log("paste check: notice failed:", cut(describe_current_exception(), 160));
    }
}

void Learner::note_blank(const Job& job, const std::string& base) {
    if (!job.pre) return;
    std::string line = trim(*job.pre);
    if (line.empty() || chars(line) > BLANK_MAX_CHARS || line.find_first_of("\r\n") != std::string::npos)
        return;
    auto pt = tokens(line), bt = tokens(base);
    if (pt.empty() || bt.empty()) return;
    bool only_pasted = lower_cores(bt) == lower_cores(tokens(job.text));
    if (!only_pasted &&
        (lower_core(pt.front()) == lower_core(bt.front()) || lower_core(pt.back()) == lower_core(bt.back())))
        return;
    blanks_.erase(std::remove(blanks_.begin(), blanks_.end(), line), blanks_.end());
    blanks_.push_back(line);
    while (blanks_.size() > BLANKS_MAX) blanks_.pop_front();
}

}  // namespace ambrel::learning
