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

namespace ambrel::learning {

namespace {

std::size_t chars(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string lower_core(const Token& t) {
    return lower_ascii(t.core);
}

bool same_spelling(const Learned& a, const Learned& b) {
    return lower_ascii(a.spelling) == lower_ascii(b.spelling);
}

bool has_spelling(const std::vector<Learned>& items, const Learned& x) {
    return std::any_of(items.begin(), items.end(), [&](const Learned& i) { return same_spelling(i, x); });
}

void add_reason(std::vector<std::string>& reasons, const std::string& r) {
    if (std::find(reasons.begin(), reasons.end(), r) == reasons.end()) reasons.push_back(r);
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

// Called at most once, from whichever thread answers first.
struct Learner::Once {
    Checked fn;
    std::atomic<bool> done{false};
    bool answered() const { return done.load(); }
    void operator()(const std::string& status) {
        if (done.exchange(true)) return;
        log("paste check:", status);
        if (!fn) return;
        try {
            fn(status);
        } catch (...) {
            log("paste check: answer failed:", cut(describe_current_exception(), 160));
        }
    }
};

struct Learner::Job {
    long gen = 0;
    long learn_gen = 0;
    std::string text;
    std::string u, tok;
    std::shared_ptr<Once> answer;
    double pressed = 0;
    std::optional<std::string> pre;
    bool tried_again = false;
};

struct Learner::Snap {
    std::unique_ptr<BoxField> box;
    std::string text;
    double at = 0;
};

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

void Learner::save(const std::string& u, const std::string& tok, std::vector<Learned> items) {
    auto add = o_.add;
    auto who = o_.who;
    auto on_learned = o_.on_learned;
    Timers* timers = timers_;
    o_.run_save([add, who, on_learned, timers, u, tok, items = std::move(items)] {
        std::vector<std::string> names;
        try {
            if (add) names = add(u, tok, items);
        } catch (...) {
            log("learn: adding to the Dictionary failed:", cut(describe_current_exception(), 160));
            return;
        }
        log(strf("learn: %zu word(s) added", names.size()));
        if (names.empty() || !on_learned) return;
        // The notice waits while a dictation is recorded, worked on or shows its Done.
        struct Tell : std::enable_shared_from_this<Tell> {
            std::function<WhoPair()> who;
            std::function<bool(const std::vector<std::string>&)> on_learned;
            Timers* timers = nullptr;
            WhoPair pair;
            std::vector<std::string> names;
            double last = 0;
            void once() {
                WhoPair now;
                try {
                    now = who ? who() : WhoPair{};
                } catch (...) {
                }
                if (now != pair) {
                    log("learn: the 'Learned' notice wasn't shown (signed out meanwhile)");
                    return;
                }
                bool shown = true;
                try {
                    shown = on_learned(names);
                } catch (...) {
                    log("learn: notice failed:", cut(describe_current_exception(), 160));
                    return;
                }
                if (shown) return;
                if (timers->now() >= last) {
                    log("learn: the 'Learned' notice wasn't shown (a dictation was under way)");
                    return;
                }
                auto self = shared_from_this();
                timers->after(NOTICE_RETRY, [self] { self->once(); });
            }
        };
        auto tell = std::make_shared<Tell>();
        tell->who = who;
        tell->on_learned = on_learned;
        tell->timers = timers;
        tell->pair = {u, tok};
        tell->names = names;
        tell->last = timers->now() + NOTICE_WAIT;
        tell->once();
    });
}

void Learner::run_watch(Job& job) {
    const double t0 = o_.clock.now();
    const double until = t0 + o_.watch_secs;
    double land_by = t0 + o_.land_secs;
    job.pressed = pressed_at();
    std::unique_ptr<Snap> snap = std::move(snapshot_);
    snap_retry_until_ = 0;
    // A grab that takes this long waited on a busy application: the paste's time is not up then.
    bool slow = false;
    auto timed_grab = [&] {
        const double asked_at = o_.clock.now();
        auto b = grab();
        if (o_.clock.now() - asked_at >= o_.land_poll) slow = true;
        return b;
    };
    std::unique_ptr<BoxField> box = timed_grab();

    while (!box && snap && (o_.clock.now() < land_by || (slow && o_.clock.now() < t0 + GONE_SECS))) {
        if (!nap(job, o_.land_poll)) return;
        box = timed_grab();
    }
    if (!box) {
        if (enabled()) log("learn: nothing to watch here (this text box can't be read)");
        return;
    }

    std::optional<std::string> before;
    bool look = false;
    std::unique_ptr<BoxField> old_box;
    std::optional<std::string> old_text;
    if (snap && job.pressed != 0 && job.pressed > snap->at) {
        if (snap->box->same_box(*box)) {
            before = snap->text;
            job.pre = before;
        } else if (snap->box->same_window(*box)) {
            look = true;
            old_box = std::move(snap->box);
            old_text = snap->text;
        }
    }
    bool before_mode = before.has_value();
    if (!before_mode && !look)
        (*job.answer)("unknown");
    else if (before_mode && !trusted(*box, *before))
        (*job.answer)("unknown");
    if (!before_mode && !look && !enabled()) return;

    // What the watch for corrections has seen.
    struct Compared {
        std::string text;
        std::vector<Learned> items;
        std::vector<std::string> why;
    };
    std::optional<std::string> base, last_read, seen;
    double unread_since = -1;  // when the box began giving no text (< 0: it answers)
    std::string final_text;
    double changed_at = 0;
    bool emptied = false, edited = false;
    int edits = 0;
    std::vector<Compared> compared;
    std::vector<std::string> reasons;
    const WordList no_words;
    const WordList& words = o_.words ? *o_.words : no_words;
    auto known = [&] {
        try {
            return o_.known ? o_.known() : std::vector<std::string>{};
        } catch (...) {
            return std::vector<std::string>{};
        }
    };
    auto stored = [&](const std::string& text) -> Compared& {
        for (auto& c : compared)
            if (c.text == text) return c;
        Compared c;
        c.text = text;
        if (base && text != *base) {
            std::optional<std::string_view> pre;
            if (job.pre) pre = *job.pre;
            c.items = learn(job.text, *base, text, known(), words, &c.why, pre);
        }
        compared.push_back(std::move(c));
        return compared.back();
    };
    auto is_stored = [&](const std::string& text) {
        return std::any_of(compared.begin(), compared.end(),
                           [&](const Compared& c) { return c.text == text; });
    };
    auto blank = [&](const std::string& text) {
        std::string t = trim(text);
        if (t.empty()) return true;
        if (std::find(blanks_.begin(), blanks_.end(), t) == blanks_.end()) return false;
        return stored(text).items.empty();
    };
    auto forget = [&] {
        base.reset();
        last_read.reset();
        seen.reset();
        final_text.clear();
        emptied = edited = false;
        edits = 0;
        compared.clear();
        job.pre.reset();
    };

    std::string end;
    if (!nap(job, o_.first_read)) {
        end = "a new dictation";
    } else {
        bool at_once = false;
        for (;;) {
            if (!at_once) {
                // Alive: the same job, within its time, the same sign-in.
                if (!current(job) || o_.clock.now() >= until || who() != WhoPair{job.u, job.tok}) {
                    end = "time up";
                    break;
                }
            }
            at_once = false;
            if (!before_mode && !look) (*job.answer)("unknown");
            const double asked_at = o_.clock.now();
            auto text = box->read();
            if (text)
                unread_since = -1;
            else if (unread_since < 0)
                unread_since = asked_at;
            if (!text && o_.clock.now() < land_by) {
                bool moved = false;
                auto other = grab();
                if (other && other->same_window(*box) && !other->same_box(*box)) {
                    auto other_text = other->read();
                    if (other_text && (!job.answer->answered() || locate(job.text, *other_text))) {
                        if (before) {
                            old_box = std::move(box);
                            old_text = before;
                        }
                        box = std::move(other);
                        before.reset();
                        before_mode = false;
                        look = true;
                        forget();
                        text = other_text;
                        unread_since = -1;
                        moved = true;
                    }
                }
                if (!moved) {
                    if (!nap(job, o_.land_poll)) {
                        end = "a new dictation";
                        break;
                    }
                    continue;
                }
            }
            if (!text) {
                // A busy application answers late, and a late answer is no answer: only a box
                // that stays unreadable is taken as closed.
                if (o_.clock.now() - unread_since < GONE_SECS) {
                    if (!nap(job, o_.land_poll)) {
                        end = "a new dictation";
                        break;
                    }
                    continue;
                }
                end = "the text box closed";
                break;
            }
            const double read_at = o_.clock.now();
            if (!text->empty()) add_live(*box);

            // The paste check, when a box was swapped for another in the same window.
            if (look) {
                auto n_tokens = [](const std::string& s) { return tokens(s).size(); };
                bool landed =
                    locate(job.text, *text) && (!old_text || !locate(job.text, *old_text) ||
                                                static_cast<double>(n_tokens(*text)) >=
                                                    static_cast<double>(n_tokens(*old_text)) +
                                                        0.6 * static_cast<double>(n_tokens(job.text)));
                if (landed) {
                    look = false;
                    took_paste(*box);
                    (*job.answer)("landed");
                    log(std::string(
                            "paste check: the text box was swapped for another in the same window; the "
                            "dictated words are in it - watching that one") +
                        (job.tried_again ? " (arrived on the second try)" : ""));
                } else if (read_at >= land_by) {
                    look = false;
                    if (!current(job)) {
                        end = "a new dictation";
                        break;
                    }
                    const std::string swapped =
                        "paste check: the text box was swapped for another in the same window";
                    std::string why;
                    if (!trusted(*box, *text)) {
                        why = swapped + ", which may not report its text - not judged";
                    } else if (!old_text || cores(tokens(*text)) != cores(tokens(*old_text))) {
                        why = swapped +
                              " that holds other text (a block editor puts each line in its own box) - not "
                              "judged";
                    } else if (used_input()) {
                        why = swapped +
                              " without the dictated words, but a key or the mouse was used after the paste "
                              "(Enter or Send empties the box) - not judged";
                    } else if (old_box) {
                        auto old_now = old_box->read();
                        if (old_now && *old_now != *old_text)
                            why = swapped +
                                  " without the dictated words, but the box from before the paste changed - "
                                  "not judged";
                    }
                    if (!why.empty()) {
                        log(why);
                    } else {
                        log(swapped +
                            " that holds just what was there before the paste - the app didn't take the "
                            "paste; the words are left on the clipboard" +
                            about_line(*box));
                        end = "the paste didn't arrive";
                        missed(job);
                        break;
                    }
                }
            }

            // The paste check in the box that had the focus before the paste.
            if (before_mode) {
                if (*text != *before) {
                    (*job.answer)("landed");
                    if (job.tried_again) {
                        std::string line = "paste check: arrived on the second try";
                        auto pasted = tokens(job.text).size();
                        if (pasted > 0 && static_cast<double>(tokens(*text).size()) >=
                                              static_cast<double>(tokens(*before).size()) +
                                                  1.6 * static_cast<double>(pasted))
                            line +=
                                " - but the box grew by about twice the dictated words (the first Ctrl+V may "
                                "have been taken late too)";
                        log(line);
                    }
                    if (locate(job.text, *text)) took_paste(*box);
                    before_mode = false;
                } else if (read_at >= land_by) {
                    if (!current(job)) {
                        end = "a new dictation";
                        break;
                    }
                    if (!trusted(*box, *before)) {
                        log("paste check: the text box stayed the same, but this kind of box may not report "
                            "its "
                            "text - not judged");
                        before_mode = false;
                        at_once = true;
                        continue;
                    }
                    if (paste_again(job, *box, *before)) {
                        log(strf("paste check: the text box stayed the same for %.0fs - pasted once more",
                                 o_.land_secs) +
                            about_line(*box));
                        land_by = o_.clock.now() + o_.land_secs;
                    } else {
                        if (!current(job)) {
                            end = "a new dictation";
                            break;
                        }
                        auto again = box->read();
                        if (again && *again != *before) {
                            at_once = true;  // the paste arrived late
                            continue;
                        }
                        log(strf("paste check: the text box stayed the same for %.0fs - the app didn't take "
                                 "the "
                                 "paste; the words are left on the clipboard",
                                 o_.land_secs) +
                            about_line(*box));
                        end = "the paste didn't arrive";
                        missed(job);
                        break;
                    }
                }
            }

            if (!before_mode && !look) {
                (*job.answer)("unknown");
                long lg;
                {
                    std::lock_guard g(lock_);
                    lg = learn_gen_;
                }
                if (lg != job.learn_gen) {
                    end = "a new dictation";
                    break;
                }
                if (!enabled()) {
                    end = "learning off";
                    break;
                }
            }

            // The watch for corrections.
            if (!last_read || *text != *last_read) changed_at = read_at;
            if (!base) {
                if (locate(job.text, *text) && (!job.pre || *text != *job.pre)) {
                    base = *text;
                    final_text = *text;
                    stored(*text);
                    note_blank(job, *text);
                }
            } else {
                bool is_blank = blank(*text);
                if (is_blank) emptied = true;
                if (*text != *base) edited = true;
                bool settled = last_read && *text == *last_read && *text != final_text &&
                               read_at - changed_at >= o_.interval - 0.01;
                if (settled) {
                    if (!is_stored(*text)) {
                        stored(*text);
                        if (*text != *base) log(strf("learn: an edit settled (%d seen)", ++edits));
                    }
                    bool teaches = !stored(*text).items.empty();
                    bool after_send = emptied && *text != *base && !teaches && !locate(job.text, *text);
                    if (!is_blank && !after_send) {
                        final_text = *text;
                        emptied = false;
                    }
                }
                if (emptied && *text == final_text && !is_blank) emptied = false;
            }
            if (base && !trim(*text).empty() && !blank(*text) && (!emptied || *text == final_text))
                seen = *text;
            last_read = text;

            double next = o_.interval;
            if (before_mode || look)
                next = o_.land_poll;
            else if (edited && chars(*text) <= FAST_MAX_CHARS)
                next = std::min(o_.land_poll, o_.interval);
            if (!nap(job, next)) {
                end = "a new dictation";
                break;
            }
        }
    }

    if (end == "learning off" || (end == "a new dictation" && !enabled())) return;

    std::size_t to_add = 0;
    if (base && final_text != *base) {
        // Learning ends, from the last settled text that still held the paste.
        if (!enabled()) {
            add_reason(reasons, "learning was switched off");
        } else {
            Compared& fin = stored(final_text);
            std::vector<Learned> items = fin.items;
            for (auto& w : fin.why) add_reason(reasons, w);
            bool dropped = false;
            std::optional<std::vector<Learned>> longer;
            for (auto& c : compared) {
                if (c.text == final_text) continue;
                std::vector<Learned> fresh;
                for (auto& i : c.items)
                    if (!has_spelling(items, i)) fresh.push_back(i);
                if (fresh.empty()) continue;
                if (!longer) longer = learn(job.text, *base, final_text, {}, words);
                auto kept = kept_on_the_way(fresh, *base, final_text, *longer, words);
                if (kept.size() < fresh.size()) dropped = true;
                for (auto& k : kept)
                    if (!has_spelling(items, k)) items.push_back(k);
            }
            auto typed = typed_on(items, final_text, seen.value_or(final_text), *base, words);
            if (typed.size() < items.size()) dropped = true;
            items = std::move(typed);
            if (dropped)
                add_reason(reasons, locate(job.text, final_text)
                                        ? "changed again before the end (typed half-way)"
                                        : "the box read as other text after Send");
            if (!items.empty() && who() == WhoPair{job.u, job.tok}) {
                to_add = items.size();
                save(job.u, job.tok, std::move(items));
            }
        }
    } else if (edits > 0) {
        add_reason(reasons, "back to the dictated words by the end");
    }
    if (!base && end == "time up") end += "; the dictated words never showed in the box";
    std::string line =
        strf("learn: watch ended (%s): %d edit(s) seen, %zu word(s) to add", end.c_str(), edits, to_add);
    if (!reasons.empty() && to_add == 0) {
        line += " - not learned: ";
        for (std::size_t i = 0; i < reasons.size(); ++i) line += (i ? "; " : "") + reasons[i];
    }
    log(line);
}

}  // namespace ambrel::learning
