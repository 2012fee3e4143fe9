#include "delivery/paste.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "delivery/clip.h"
#include "platform/keys.h"

namespace ambrel {

namespace {

std::string rstrip(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\n' || s[end - 1] == '\r' ||
                       s[end - 1] == '\v' || s[end - 1] == '\f'))
        --end;
    return s.substr(0, end);
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
    return s;
}

std::string in_quotes(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

Payload make_payload(const std::string& text) {
    std::string body = rstrip(replace_all(text, "\r\n", "\n"));
    Payload out;
    auto list = split_list(body);
    out.text = replace_all(body, "\n", "\r\n");
    if (list)
        out.html = list_html(list->lead, list->items, list->ordered);
    else
        out.text += " ";
    return out;
}

Paster::Paster(PastePorts ports) : p_(std::move(ports)) {
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    p_.clipboard.on_read([this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        // Off the clipboard's own thread: the restore takes the paste lock and uses the clipboard.
        p_.timers.after(0, [this, alive] {
            auto b = alive.lock();
            if (b && *b) target_read();
        });
    });
}

Paster::~Paster() {
    *alive_ = false;
    p_.clipboard.on_read(nullptr);
    std::lock_guard g(lock_);
    if (restore_timer_) p_.timers.cancel(restore_timer_);
}

void Paster::sleep(double secs) {
    if (p_.sleep)
        p_.sleep(secs);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
}

bool Paster::is_ours(const std::string& text) const {
    for (auto& o : ours_)
        if (o == text) return true;
    return false;
}

std::optional<std::uint32_t> Paster::press_tick() const {
    std::int64_t t = last_press_tick_.load();
    if (t < 0) return std::nullopt;
    return static_cast<std::uint32_t>(t);
}

PasteKeys Paster::keys_for_window() {
    try {
        return paste_keys_for(p_.desktop.foreground_class());
    } catch (...) {
        return PasteKeys::ctrl_v;
    }
}

std::string Paster::press_notice() {
    return "Press " + name_of(keys_for_window());
}

bool Paster::shift_counts(PasteKeys keys) {
    return p_.keys.shift_changes_paste() && !uses_shift(keys);
}

Paster::KeysWait Paster::wait_for_keys(const std::function<bool()>& keys_held,
                                       const std::function<bool()>& recording, bool shift_counts) {
    double waited = 0;
    int up_polls = 0;
    std::optional<double> up_at;
    const int settle_polls = static_cast<int>(std::lround(KEYS_SETTLE / KEYS_POLL));
    for (bool first = true;; first = false) {
        bool down = false;
        try {
            down = keys_held && keys_held();
        } catch (...) {
            down = false;
        }
        if (!down) {
            try {
                down = p_.desktop.modifiers_down() || (shift_counts && p_.desktop.key_down(vk::SHIFT));
            } catch (...) {
                down = false;
            }
        }
        if (first && !down) return {false, std::nullopt};
        bool held_dictation = false;
        if (down) {
            up_polls = 0;
            up_at.reset();
            try {
                held_dictation = recording && recording();
            } catch (...) {
                held_dictation = false;
            }
        } else {
            if (!up_at) up_at = p_.now();
            if (up_polls >= settle_polls) return {false, up_at};
            ++up_polls;
        }
        sleep(KEYS_POLL);
        waited += KEYS_POLL;
        // Only keys still down give up; keys already settling get their last polls.
        if (down && waited > KEYS_GIVE_UP && !held_dictation) return {true, std::nullopt};
    }
}

bool Paster::type_text(const std::string& text, const std::function<bool()>& keys_held,
                       const std::function<bool()>& recording) {
    KeysWait w = wait_for_keys(keys_held, recording, shift_counts(keys_for_window()));
    if (w.gave_up) {
        log("keys still down after 30 s; text left on the clipboard");
        put(text, false, std::nullopt, false, 0, nullptr);
        return false;
    }
    return put(text, true, w.up_at, false, 0, nullptr);
}

void Paster::leave_on_clipboard(const std::string& text) {
    put(text, false, std::nullopt, false, 0, nullptr);
}

bool Paster::put(const std::string& text, bool press, std::optional<double> keys_up, bool again,
                 double pressed, const std::function<bool()>& ready) {
    Payload pay = make_payload(text);
    std::lock_guard g(lock_);
    if (again) {
        if (last_press_.load() != pressed) return false;
        bool ok = false;
        try {
            ok = !ready || ready();
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            log("paste check: something changed just before the second Ctrl+V - not pasting again");
            return false;
        }
    }
    // One bounded look at the clipboard: what it holds now, and its text to tell ours from theirs.
    try {
        ClipSnapshot now = p_.clipboard.snapshot();
        std::optional<std::string> current = now.text;
        if (!current && !now.empty()) {  // a backend that does not note the text of a snapshot
            try {
                current = p_.clipboard.text();
            } catch (...) {
            }
        }
        if (!current || !is_ours(*current)) orig_ = std::move(now);
    } catch (...) {
        orig_.reset();
    }
    ours_.push_back(pay.text);
    while (ours_.size() > OURS_KEPT) ours_.pop_front();
    unread_ = false;
    end_window_ = 0;
    try {
        copy(p_.clipboard, pay.text, pay.html, 10, press);
    } catch (const std::exception& e) {
        log("rich copy failed, using plain text:", describe_exception(e));
        p_.clipboard.put(pay.text, std::nullopt, false);
    }
    if (!press) {
        if (restore_timer_) p_.timers.cancel(restore_timer_);
        restore_timer_ = 0;
        ++restore_gen_;
        // The person's clipboard waits until they have pasted the words by hand.
        awaiting_read_ = orig_ && !orig_->empty() ? restore_gen_ : 0;
        left_at_tick_.reset();
        try {
            left_at_tick_ = p_.desktop.tick();
        } catch (...) {
        }
        return false;
    }
    PasteKeys keys = keys_for_window();
    if (keys == PasteKeys::shift_insert) {
        try {
            p_.clipboard.offer_selection_too();
        } catch (const std::exception& e) {
            log("clipboard: the selection could not be taken:", describe_exception(e));
        }
    }
    try {
        log(again ? "pasting again into" : "pasting into", in_quotes(p_.desktop.foreground_title()));
    } catch (...) {
    }
    double settle = CLIP_SETTLE;
    try {
        settle = std::max(settle, p_.clipboard.list_settle());
    } catch (...) {
    }
    sleep(settle);
    typing_ = true;
    last_press_ = p_.now();
    try {
        last_press_tick_ = p_.desktop.tick();
    } catch (...) {
        last_press_tick_ = -1;
    }
    PressInfo info;
    if (keys_up) info.keys_up_ms = static_cast<long long>((last_press_.load() - *keys_up) * 1000.0);
    try {
        auto last = p_.desktop.last_input_tick();
        if (last && press_tick()) info.input_ms = static_cast<std::uint32_t>(*press_tick() - *last);
    } catch (...) {
    }
    try {
        info.window = p_.desktop.foreground();
    } catch (...) {
    }
    press_window_ = window_in_front();
    info.keys = keys;
    press_info_ = info;
    last_keys_ = keys;
    try {
        press_keys(keys);
    } catch (...) {
        typing_ = false;
        throw;
    }
    typing_ = false;
    sleep(0.05);
    if (restore_timer_) p_.timers.cancel(restore_timer_);
    std::uint64_t gen = ++restore_gen_;
    awaiting_read_ = 0;
    left_at_tick_.reset();
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    restore_timer_ = p_.timers.after(RESTORE_SECS, [this, alive, gen] {
        auto a = alive.lock();
        if (a && *a) restore(gen, false);
    });
    return true;
}

std::uint64_t Paster::window_in_front() {
    try {
        return p_.desktop.foreground_window();
    } catch (...) {
        return 0;
    }
}

// Every key pressed is released, also when a press in between fails.
void Paster::press_keys(PasteKeys keys) {
    std::vector<int> down;
    try {
        for (auto [k, is_down] : presses_of(keys)) {
            p_.keys.key(k, is_down);
            if (is_down)
                down.push_back(k);
            else
                std::erase(down, k);
        }
    } catch (...) {
        for (auto it = down.rbegin(); it != down.rend(); ++it) {
            try {
                p_.keys.key(*it, false);
            } catch (...) {
            }
        }
        throw;
    }
}

void Paster::restore(std::uint64_t gen, bool give_up) {
    std::lock_guard g(lock_);
    restore_locked(gen, give_up);
}

void Paster::restore_locked(std::uint64_t gen, bool give_up) {
    if (gen != restore_gen_) return;
    restore_timer_ = 0;
    awaiting_read_ = 0;
    std::optional<bool> read;
    try {
        read = p_.clipboard.read_since_put();
    } catch (...) {
    }
    // A target that has not asked for the words yet would paste the old clipboard instead: it gets
    // a while longer, then the person's clipboard comes back all the same.
    if (read && !*read && !give_up) {
        awaiting_read_ = gen;
        std::weak_ptr<std::atomic<bool>> alive = alive_;
        restore_timer_ = p_.timers.after(UNREAD_GIVE_UP, [this, alive, gen] {
            auto a = alive.lock();
            if (a && *a) restore(gen, true);
        });
        return;
    }
    unread_ = read && !*read;
    end_window_ = window_in_front();
    if (!unread_ && press_window_ && end_window_ && end_window_ != press_window_) {
        std::string now;
        try {
            now = p_.desktop.foreground();
        } catch (...) {
        }
        log("paste: another window came to the front during the paste (" + in_quotes(now) +
            "); the words may not have landed");
    }
    if (!orig_ || orig_->empty()) return;
    try {
        auto current = p_.clipboard.text();
        if (!current || !is_ours(*current)) return;
        if (unread_) log("paste: the window never asked for the words; the clipboard is put back as it was");
        // Exactly the person's own formats: the private mark is only ever on our words.
        p_.clipboard.restore(*orig_, false);
    } catch (...) {
    }
}

void Paster::target_read() {
    std::lock_guard g(lock_);
    if (!awaiting_read_ || awaiting_read_ != restore_gen_) return;
    if (left_at_tick_) {
        // Words left for the person: a program that reads them with no input since is not them.
        try {
            auto last = p_.desktop.last_input_tick();
            if (last && static_cast<std::uint32_t>(*last - *left_at_tick_) >= (1u << 31)) return;
        } catch (...) {
        }
    }
    std::uint64_t gen = awaiting_read_;
    awaiting_read_ = 0;
    if (restore_timer_) p_.timers.cancel(restore_timer_);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    restore_timer_ = p_.timers.after(READ_SETTLE, [this, alive, gen] {
        auto a = alive.lock();
        if (a && *a) restore(gen, false);
    });
}

HandOver Paster::hand_over_at_exit(double secs) {
    {
        std::lock_guard g(lock_);
        // A restore still to come runs now, also for words nobody asked for: the person's own
        // clipboard is what outlives the process (the words stay in the history).
        if (restore_timer_ || awaiting_read_) {
            if (restore_timer_) p_.timers.cancel(restore_timer_);
            restore_locked(restore_gen_, true);
        }
    }
    try {
        return p_.clipboard.hand_over(secs);
    } catch (const std::exception& e) {
        log("clipboard: hand-over failed:", describe_exception(e));
        return HandOver::lost;
    }
}

bool Paster::restore_pending() {
    std::lock_guard g(lock_);
    return restore_timer_ != 0 || awaiting_read_ != 0;
}

PasteEnd Paster::paste_end() {
    std::lock_guard g(lock_);
    if (restore_timer_ != 0 || awaiting_read_ != 0) return PasteEnd::pending;
    if (unread_) return PasteEnd::not_taken;
    if (press_window_ && end_window_ && end_window_ != press_window_) return PasteEnd::focus_moved;
    return PasteEnd::taken;
}

bool Paster::used_since_press() {
    try {
        auto pt = press_tick();
        if (!pt) return true;
        auto last = p_.desktop.last_input_tick();
        if (!last) return true;
        std::uint32_t after = *last - *pt;
        return after > static_cast<std::uint32_t>(OWN_KEYS_MS) && after < (1u << 31);
    } catch (...) {
        return true;
    }
}

bool Paster::type_again(const std::string& text, double pressed, const std::function<bool()>& keys_held,
                        const std::function<bool()>& still_ok) {
    if (last_press_.load() != pressed || typing_.load()) return false;
    if (used_since_press()) return false;
    bool down = true;
    bool shift = shift_counts(keys_for_window());
    try {
        down = (keys_held && keys_held()) || p_.desktop.modifiers_down() ||
               (shift && p_.desktop.key_down(vk::SHIFT));
    } catch (...) {
        down = true;
    }
    if (down) {
        log("paste check: keys are down - not pasting again");
        return false;
    }
    bool answering = false;
    try {
        answering = p_.desktop.answers(300);
    } catch (...) {
        answering = false;
    }
    if (!answering) {
        log("paste check: the app in front is busy - not pasting again");
        return false;
    }
    auto ready = [this, &still_ok] { return !used_since_press() && (!still_ok || still_ok()); };
    return put(text, true, std::nullopt, true, pressed, ready);
}

std::string Paster::about_press() {
    std::optional<PressInfo> info;
    {
        std::lock_guard g(lock_);
        info = press_info_;
    }
    if (!info) return "no Ctrl+V noted";
    std::string out = info->keys_up_ms ? strf("Ctrl+V %lld ms after the keys came up", *info->keys_up_ms)
                                       : std::string("the keys were already up");
    if (info->input_ms && *info->input_ms < (1u << 31))
        out += strf("; last key/mouse input %u ms before it", *info->input_ms);
    else
        out += "; last input unknown";
    out += "; window then " + in_quotes(info->window);
    if (info->keys != PasteKeys::ctrl_v) out += "; pasted with " + name_of(info->keys);
    try {
        out += "; now " + in_quotes(p_.desktop.foreground());
    } catch (...) {
    }
    try {
        out += strf("; %lld ms after it", static_cast<long long>((p_.now() - last_press_.load()) * 1000.0));
    } catch (...) {
    }
    return out;
}

}  // namespace ambrel
