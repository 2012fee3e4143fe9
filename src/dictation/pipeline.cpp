#include "dictation/pipeline.h"

#include <cmath>

#include "core/health.h"
#include "core/log.h"
#include "core/text.h"
#include "dictation/levels.h"

namespace ambrel {

namespace {

const std::size_t QUIET_BLOCKS =
    std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(POSTROLL_QUIET * 16000 / BLOCK)));

template <class F>
void guarded(const char* what, F&& fn) {
    try {
        fn();
    } catch (...) {
        log(what, describe_current_exception());
    }
}

DictationHooks with_defaults(DictationHooks h) {
    if (!h.on_state) h.on_state = [](const std::string&, const std::string&) {};
    if (!h.keys_held) h.keys_held = [] { return false; };
    if (!h.on_stopped) h.on_stopped = [] {};
    if (!h.gate) h.gate = [] { return std::string(); };
    if (!h.on_blocked) h.on_blocked = [] {};
    if (!h.whose) h.whose = [] { return std::string(); };
    if (!h.who) h.who = [whose = h.whose] { return Who{whose(), ""}; };
    if (!h.on_typed) h.on_typed = [](const std::string&, const std::string&, const std::string&, Checked) {};
    if (!h.finished_before) h.finished_before = [](const std::vector<Block>&) { return false; };
    if (!h.cleanup) h.cleanup = [](const std::string& raw) -> std::optional<std::string> { return raw; };
    if (!h.lists) h.lists = [](const std::string& t) { return t; };
    if (!h.apply_replacements) h.apply_replacements = [](const std::string& t, const Json&) { return t; };
    if (!h.rules) h.rules = [] { return Json::array(); };
    if (!h.type_text)
        h.type_text = [](const std::string&, const std::function<bool()>&, const std::function<bool()>&) {
            return false;
        };
    if (!h.typing) h.typing = [] { return false; };
    if (!h.history_add) h.history_add = [](const std::string&, double, const std::string&, const std::string&) {};
    if (!h.write_stack) h.write_stack = [] {};
    if (!h.wall_now) h.wall_now = wall_now;
    return h;
}

}  // namespace

Dictation::Dictation(MicPort& mic, TranscriberPort& tr, Timers& timers, DictationHooks hooks)
    : mic_(mic), tr_(tr), timers_(timers), hooks_(with_defaults(std::move(hooks))) {
    paster_ = std::thread([this] { paster(); });
}

Dictation::~Dictation() {
    {
        std::lock_guard g(lock_);
        for (Timers::Id id : {idle_timer_, cap_timer_})
            if (id) timers_.cancel(id);
        if (tail_ && tail_->timer) timers_.cancel(tail_->timer);
        for (Timers::Id id : check_timers_) timers_.cancel(id);
    }
    stopping_ = true;
    slots_.wake();
    paster_.join();
    std::unique_lock g(threads_lock_);
    threads_cv_.wait(g, [this] { return threads_ == 0; });
}

void Dictation::spawn(std::function<void()> fn) {
    {
        std::lock_guard g(threads_lock_);
        ++threads_;
    }
    std::thread([this, fn = std::move(fn)] {
        guarded("thread failed:", fn);
        std::lock_guard g(threads_lock_);
        --threads_;
        threads_cv_.notify_all();  // under the lock: the destructor may return right after
    }).detach();
}

void Dictation::cancel_timer(Timers::Id& id) {
    if (id) timers_.cancel(id);
    id = 0;
}

std::pair<std::string, std::string> Dictation::shown() const {
    std::lock_guard g(pub_lock_);
    return {state_, warn_};
}

long Dictation::gen() const {
    std::lock_guard g(lock_);
    return gen_;
}

int Dictation::finishing() const {
    std::lock_guard g(lock_);
    return finishing_;
}

void Dictation::set_state(const std::string& state, const std::string& text) {
    std::lock_guard g(lock_);
    {
        std::lock_guard p(pub_lock_);
        state_ = state;
        warn_ = text;
    }
    guarded("on_state failed:", [&] { hooks_.on_state(state, text); });
}

bool Dictation::busy() const {
    if (recording_.load()) return true;
    {
        std::lock_guard g(lock_);
        if (finishing_ > 0) return true;
    }
    return hooks_.typing();
}

void Dictation::start() {
    std::string refused = hooks_.gate();
    if (!refused.empty()) {
        if (recording_.load()) return;
        warn_and_reset(refused);
        guarded("on_stopped failed:", hooks_.on_stopped);
        guarded("on_blocked failed:", hooks_.on_blocked);
        return;
    }
    double gain = 1.0;
    if (EVEN_VOLUME) {
        try {
            gain = mic_.learned_gain();
        } catch (...) {
            log("mic level unknown:", describe_current_exception());
            gain = 1.0;
        }
    }
    std::optional<Job> job;
    bool started = false;
    {
        std::lock_guard g(lock_);
        if (recording_.load()) return;
        job = end_tail();
        {
            std::lock_guard f(feed_lock_);
            early_ = std::vector<Block>();
            gain_ = gain;
        }
        std::optional<std::vector<Block>> preroll;
        try {
            preroll = mic_.start();
        } catch (...) {
            log("mic start failed:", describe_current_exception());
        }
        if (!preroll) {
            {
                std::lock_guard f(feed_lock_);
                early_.reset();
            }
            warn_and_reset("No mic");
        } else {
            std::vector<Block> scaled;
            scaled.reserve(preroll->size());
            for (auto& b : *preroll) scaled.push_back(amplify(b, gain));
            guarded("transcriber begin failed:", [&] { tr_.begin(scaled); });
            {
                std::lock_guard f(feed_lock_);
                for (auto& b : *early_) guarded("transcriber feed failed:", [&] { tr_.feed(b); });
                early_.reset();
            }
            recording_ = true;
            hands_free_ = false;
            ++gen_;
            long g_now = gen_;
            cancel_timer(cap_timer_);
            cap_timer_ = timers_.after(MAX_SECS, [this, g_now] { stop(CAP_NOTICE, g_now); });
            set_state(LISTENING);
            started = true;
        }
    }
    launch(std::move(job));
    if (!started) {
        guarded("on_stopped failed:", hooks_.on_stopped);
        return;
    }
    guarded("tone failed:", [&] { mic_.play_start_tone(); });
    log(strf("key down -> listening (gain x%.2f)", gain));
}

void Dictation::feed(const Block& block) {
    std::lock_guard f(feed_lock_);
    Block b = amplify(block, gain_);
    if (early_) {
        early_->push_back(std::move(b));
        return;
    }
    guarded("transcriber feed failed:", [&] { tr_.feed(b); });
}

void Dictation::stop(const std::string& notice, std::optional<long> only_gen) {
    bool quick = false;
    if (notice.empty() && recording_.load()) {
        try {
            quick = hooks_.finished_before(mic_.blocks());
        } catch (...) {
            quick = false;
        }
    }
    std::optional<Job> job;
    {
        std::lock_guard g(lock_);
        if (!recording_.load() || (only_gen && *only_gen != gen_)) return;
        recording_ = false;
        hands_free_ = false;
        cancel_timer(cap_timer_);
        auto slot = std::make_shared<Slot>();
        ++finishing_;
        slots_.push(slot);

        Who who = hooks_.who();
        auto tail = std::make_shared<Tail>();
        tail->gen = gen_;
        tail->slot = slot;
        tail->notice = notice;
        tail->uid = who.first;
        tail->tok = who.second;
        {
            std::lock_guard f(feed_lock_);
            tail->gain = gain_;
        }
        tail->quick = quick;
        tail_ = tail;
        keyup_at_[gen_] = hooks_.wall_now();

        if (!notice.empty()) {
            log("->", notice);
            set_state(WARN, notice);
            back_to_idle(IDLE_DELAY);
        } else {
            set_state(WORKING);
        }
        if (POSTROLL > 0 && !quick) {
            tail->t0 = timers_.now();
            try {
                tail->loud = speech_level(mic_.blocks());
            } catch (...) {
                tail->loud = 0;
            }
            tail->timer = timers_.after(POSTROLL_TICK, [this, tail] { postroll_check(tail); });
        } else {
            job = end_tail();
        }
    }
    guarded("tone failed:", [&] { mic_.play_stop_tone(); });
    guarded("on_stopped failed:", hooks_.on_stopped);
    launch(std::move(job));
}

void Dictation::postroll_check(std::shared_ptr<Tail> tail) {
    std::optional<Job> job;
    {
        std::lock_guard g(lock_);
        if (tail_ != tail) return;
        double gone = timers_.now() - tail->t0;
        bool quiet = false;
        if (gone >= POSTROLL_MIN) {
            try {
                quiet = quiet_tail(mic_.blocks(), QUIET_BLOCKS, tail->loud);
            } catch (...) {
                quiet = false;
            }
        }
        if (gone < POSTROLL - 1e-9 && !quiet) {
            tail->timer = timers_.after(POSTROLL_TICK, [this, tail] { postroll_check(tail); });
            return;
        }
        job = end_tail();
    }
    launch(std::move(job));
}

std::optional<Job> Dictation::end_tail() {
    std::lock_guard g(lock_);
    auto tail = std::move(tail_);
    tail_.reset();
    if (!tail) return std::nullopt;
    cancel_timer(tail->timer);
    try {
        Recording rec = mic_.stop();
        std::string what = tail->notice.empty() ? "key up" : "time limit";
        std::string after;
        if (!tail->notice.empty() || POSTROLL <= 0)
            after = "";
        else if (tail->quick)
            after = ", had stopped talking: sent at once";
        else
            after = strf(", %.2fs after key-up recorded", timers_.now() - tail->t0);
        log(strf("%s -> %.1fs audio, peak %.3f, gain x%.2f%s", what.c_str(), rec.secs, rec.peak, tail->gain,
                 after.c_str()));
        if (rec.secs < MIN_SECS || rec.peak < MIN_PEAK) {
            tr_.finish({}, tail->tok);
            tail->slot->resolve(std::nullopt);
            warn_and_reset(rec.secs < MIN_SECS ? "Too short" : "No sound", tail->gen);
            return std::nullopt;
        }
        Job job;
        job.wav = amplify(rec.samples, tail->gain);
        job.result = tr_.finish(job.wav, tail->tok);
        job.secs = rec.secs;
        job.peak = rec.peak;
        job.gen = tail->gen;
        job.slot = tail->slot;
        job.uid = tail->uid;
        job.tok = tail->tok;
        job.raw = std::move(rec.samples);
        return job;
    } catch (...) {
        std::string err = describe_current_exception();
        log("hand-off failed:", err);
        note(OSTREL, false, cut("hand-off failed: " + err, 160));
        tail->slot->resolve(std::nullopt);
        warn_and_reset("Error", tail->gen);
        return std::nullopt;
    }
}

void Dictation::cancel() {
    {
        std::lock_guard g(lock_);
        if (!recording_.load()) return;
        recording_ = false;
        hands_free_ = false;
        cancel_timer(cap_timer_);
        guarded("mic stop failed:", [&] { mic_.stop(); });
        guarded("transcriber finish failed:", [&] { tr_.finish({}, ""); });
        log("tap -> nothing");
        set_state(finishing_ > 0 ? WORKING : IDLE);
    }
    guarded("tone failed:", [&] { mic_.play_stop_tone(); });
    guarded("on_stopped failed:", hooks_.on_stopped);
}

void Dictation::hands_free_on() {
    std::lock_guard g(lock_);
    if (!recording_.load() || hands_free_.load()) return;
    hands_free_ = true;
    log("double-tap -> hands-free");
    set_state(LISTENING);
}

void Dictation::toggle() {
    spawn([this] {
        bool was;
        {
            std::lock_guard g(lock_);
            was = recording_.load();
        }
        if (was)
            stop();
        else
            start();
    });
}

void Dictation::back_to_idle(double delay) {
    std::lock_guard g(lock_);
    cancel_timer(idle_timer_);
    idle_timer_ = timers_.after(delay, [this] {
        std::lock_guard g2(lock_);
        idle_timer_ = 0;
        std::string st = state();
        if (checking_ && *checking_ == gen_ && st == WORKING) return;
        if ((st == DONE || st == WARN || st == WORKING) && !recording_.load())
            set_state(finishing_ > 0 ? WORKING : IDLE);
    });
}

void Dictation::warn_and_reset(const std::string& text, std::optional<long> gen) {
    log("->", text);
    std::lock_guard g(lock_);
    if (gen) keyup_at_.erase(*gen);
    if (!recording_.load()) {
        set_state(WARN, text);
        back_to_idle();
    }
}

bool Dictation::notice(const std::string& text, double secs) {
    std::lock_guard g(lock_);
    if (recording_.load() || finishing_ > 0 || state() != IDLE) return false;
    log("->", text);
    set_state(WARN, text);
    back_to_idle(secs);
    return true;
}

}  // namespace ambrel
