// One watch: the paste check (in the box that had the focus before the paste, or in the box the
// application swapped it for) and the watch for corrections, in one loop.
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

void Learner::run_watch(Job& job) {
    const double t0 = o_.clock.now();
    const double until = t0 + o_.watch_secs;
    double land_by = t0 + o_.land_secs;
    job.pressed = pressed_at();
    std::unique_ptr<Snap> snap = std::move(snapshot_);
    // Only a box noted before the Ctrl+V tells what the paste changed.
    bool noted_late = snap ? snap->retried && !(job.pressed > snap->at) : snap_retry_until_ > 0;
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
    if (noted_late) log("paste check: the text box gave no answer before the paste - not judged");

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
