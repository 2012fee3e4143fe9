// From the hand-over to typed text: finishing each dictation on its own thread, and the paster
// typing the slots strictly in the order they were spoken.
#include <algorithm>

#include "core/health.h"
#include "core/log.h"
#include "core/text.h"
#include "dictation/pipeline.h"

namespace ambrel {

namespace {

std::string quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string Dictation::short_notice(const std::string& detail) {
    std::string d = lower_ascii(detail);
    if (d.find("daily") != std::string::npos) return "Daily limit reached";
    if (d.find("too many") != std::string::npos) return "Too many tries";
    return "Slow down";
}

void Dictation::launch(std::optional<Job> job) {
    if (!job) return;
    spawn([this, job = std::move(*job)]() mutable { finish_safely(std::move(job)); });
}

void Dictation::finish_safely(Job job) {
    try {
        double level = mic_.learn(job.raw);
        log(strf("mic level %.4f -> next gain x%.2f", level, mic_.gain_for(level)));
    } catch (...) {
        log("could not learn the mic level:", describe_current_exception());
    }
    try {
        finish(job);
    } catch (...) {
        std::string err = describe_current_exception();
        log("dictation failed:", err);
        note(OSTREL, false, cut(err, 160));
        try {
            hooks_.write_stack();
        } catch (...) {
        }
        warn_and_reset("Error", job.gen);
    }
    job.slot->resolve(std::nullopt);  // no-op when already resolved
}

void Dictation::finish(Job& job) {
    double t0 = hooks_.wall_now();
    {
        auto wav = job.wav;
        std::string uid = job.uid, tok = job.tok;
        spawn([this, wav = std::move(wav), uid, tok] {
            try {
                mic_.save(wav, uid, tok);
            } catch (...) {
                log("could not keep the recording:", describe_current_exception());
            }
        });
    }
    Reply r = job.result ? job.result->server() : Reply{reply_status::ERROR, "", false, "nothing was sent", ""};

    if (hooks_.who() != Who{job.uid, job.tok}) {
        log(strf("account changed while this dictation was on its way (%s); dropped", r.status.c_str()));
        warn_and_reset("Signed out", job.gen);
        return;
    }

    std::string text, source;
    const std::string& st = r.status;
    if (st == reply_status::OK) {
        log(strf("words (%s): %s%s", r.note.c_str(), quote(r.text).c_str(), r.cancelled ? " [cancelled]" : ""));
        if (r.cancelled) return warn_and_reset("Cancelled", job.gen);
        if (r.text.empty()) return warn_and_reset("No words", job.gen);
        text = r.text;
        source = "server";
    } else if (st == reply_status::SIGNED_OUT) {
        return warn_and_reset("Signed out", job.gen);
    } else if (st == reply_status::LIMIT) {
        log("server limit:", r.detail);
        return warn_and_reset(short_notice(r.detail), job.gen);
    } else if (st == reply_status::TOO_LONG) {
        log("the server says it is too long:", r.detail);
        return warn_and_reset("Too long", job.gen);
    } else if (st == reply_status::OFFLINE || st == reply_status::SERVER_ERROR) {
        bool offline = st == reply_status::OFFLINE;
        std::string reason = offline ? "server can't be reached (" + r.detail + ")" : "server problem (" + r.detail + ")";
        std::string failed = offline ? "No connection" : "Server problem";
        log(reason + "; using the offline engine");
        std::string raw;
        try {
            raw = tr_.local(job.wav);
        } catch (const ModelMissing&) {
            log("offline engine not installed yet");
            return warn_and_reset(failed, job.gen);
        } catch (...) {
            std::string err = describe_current_exception();
            log("local engine failed:", err);
            note("local", false, cut(err, 120));
            return warn_and_reset(failed, job.gen);
        }
        log("local:", quote(raw));
        std::optional<std::string> clean = raw.empty() ? std::optional<std::string>("") : hooks_.cleanup(raw);
        if (!clean) return warn_and_reset("Cancelled", job.gen);
        if (clean->empty()) return warn_and_reset("No words", job.gen);
        std::string laid = hooks_.lists(*clean);
        std::string ruled = hooks_.apply_replacements(laid, hooks_.rules());
        if (ruled != laid) log("rules:", quote(ruled));
        text = ruled;
        source = "local";
    } else {
        log("server problem:", r.detail);
        note(OSTREL, false, cut(r.detail, 160));
        return warn_and_reset("Error", job.gen);
    }

    std::optional<double> keyup;
    {
        std::lock_guard g(lock_);
        if (auto it = keyup_at_.find(job.gen); it != keyup_at_.end()) {
            keyup = it->second;
            keyup_at_.erase(it);
        }
    }
    double now = hooks_.wall_now();
    std::string line = strf("ready in %.1fs via %s", now - t0, source.c_str());
    if (keyup) line += strf(" (%.2fs after key-up)", now - *keyup);
    log(line);
    job.slot->resolve(Finished{text, job.secs, job.gen, t0, source, job.uid, job.tok});
}

struct Dictation::Check {
    std::atomic<bool> answered{false};
    Timers::Id timer = 0;
};

Checked Dictation::await_check(long gen) {
    auto check = std::make_shared<Check>();
    Checked checked = [this, gen, check](const std::string& status) {
        if (check->answered.exchange(true)) return;
        std::lock_guard g(lock_);
        if (check->timer) {
            timers_.cancel(check->timer);
            check_timers_.erase(check->timer);
        }
        if (checking_ && *checking_ == gen) checking_.reset();
        if (gen != gen_ || recording_.load()) return;
        if (status != "missed" && state() == WORKING) set_state(DONE);
        back_to_idle();
    };
    std::lock_guard g(lock_);
    checking_ = gen;
    check->timer = timers_.after(CHECK_MAX, [checked] { checked("unknown"); });
    check_timers_.insert(check->timer);
    return checked;
}

void Dictation::paster() {
    while (!stopping_.load()) {
        SlotPtr slot = slots_.pop(stopping_);
        if (!slot) continue;
        std::optional<Finished> item = slot->wait(stopping_);
        if (!slot->resolved()) return;  // shutting down
        if (item) {
            try {
                bool pasted = hooks_.type_text(item->text, hooks_.keys_held, [this] { return recording_.load(); });
                if (hooks_.who() == Who{item->uid, item->tok})
                    hooks_.history_add(item->text, item->secs, item->uid, item->tok);
                if (pasted) {
                    note(OSTREL, true, strf("%.1fs via %s", hooks_.wall_now() - item->t0, item->source.c_str()));
                    Checked checked = await_check(item->gen);
                    try {
                        hooks_.on_typed(item->text, item->uid, item->tok, checked);
                    } catch (...) {
                        log("on_typed failed:", describe_current_exception());
                        checked("unknown");
                    }
                } else {
                    note(OSTREL, false, "keys held; text left on the clipboard");
                    warn_and_reset(hooks_.press_notice ? hooks_.press_notice() : "Press Ctrl+V", item->gen);
                }
            } catch (...) {
                std::string err = describe_current_exception();
                log("paste failed:", err);
                note(OSTREL, false, cut(err, 160));
                warn_and_reset("Error", item->gen);
            }
        }
        std::lock_guard g(lock_);
        --finishing_;
        if (finishing_ == 0 && !recording_.load() && state() == WORKING && !(checking_ && *checking_ == gen_))
            set_state(IDLE);
    }
}

}  // namespace ambrel
