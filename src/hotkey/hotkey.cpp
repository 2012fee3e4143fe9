#include "hotkey/hotkey.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "hotkey/key_names.h"
#include "platform/thread_name.h"

namespace ambrel {

Hotkey::Hotkey(HotkeyActions actions, HotkeyPorts ports)
    : actions_(std::move(actions)), p_(std::move(ports)) {
    worker_ = std::thread([this] {
        set_thread_name("hotkey-worker");
        work();
    });
    worker_id_ = worker_.get_id();
}

Hotkey::~Hotkey() {
    {
        std::lock_guard g(keep_lock_);
        started_ = false;
        if (keep_timer_) p_.timers.cancel(keep_timer_);
    }
    {
        std::lock_guard g(lock_);
        if (grace_) p_.timers.cancel(grace_);
    }
    {
        std::lock_guard g(cap_lock_);
        if (cap_timer_) p_.timers.cancel(cap_timer_);
    }
    p_.hook.stop();
    {
        std::lock_guard g(q_lock_);
        stopping_ = true;
    }
    q_wake_.notify_all();
    worker_.join();
}

// ---- the worker ----

void Hotkey::queue(const std::function<void()>& action) {
    {
        std::lock_guard g(q_lock_);
        events_.push_back(action);
    }
    q_wake_.notify_one();
}

void Hotkey::work() {
    std::unique_lock g(q_lock_);
    for (;;) {
        q_wake_.wait(g, [this] { return stopping_ || !events_.empty(); });
        if (events_.empty()) return;  // stopping, nothing left
        auto action = std::move(events_.front());
        events_.pop_front();
        running_action_ = true;
        g.unlock();
        try {
            if (action) action();
        } catch (...) {
            log("hotkey action failed:", describe_current_exception());
        }
        g.lock();
        running_action_ = false;
        if (events_.empty()) q_idle_.notify_all();
    }
}

void Hotkey::wait_idle() {
    std::unique_lock g(q_lock_);
    q_idle_.wait(g, [this] { return events_.empty() && !running_action_; });
}

// ---- the hook ----

void Hotkey::install() {
    p_.hook.watch_keys([this] { return names(); });
    p_.hook.start([this](const KeyEvent& e) { on_key(e); });
}

void Hotkey::start() {
    std::string failure;
    try {
        install();
    } catch (...) {
        failure = describe_current_exception();
        log("key listener failed:", failure);
    }
    std::lock_guard g(keep_lock_);
    hook_failure_ = failure;
    started_ = true;
    keep_timer_ = p_.timers.after(KEEPALIVE_SECS, [this] { keepalive(); });
}

void Hotkey::keepalive() {
    {
        std::lock_guard g(keep_lock_);
        if (!started_) return;
        keep_timer_ = 0;
    }
    if (!p_.hook.running()) {
        // Where the session has no way to see the keys at all, every try fails the same way: that
        // is said once, and again only when the reason changes.
        std::string last;
        {
            std::lock_guard g(keep_lock_);
            last = hook_failure_;
        }
        if (last.empty()) log("key listener stopped; starting it again");
        {
            std::lock_guard g(held_lock_);
            held_.clear();
        }
        std::string failure;
        try {
            install();
            if (!last.empty()) log("key listener running again");
        } catch (...) {
            failure = describe_current_exception();
            if (failure != last) log("key listener restart failed:", failure);
        }
        std::lock_guard g(keep_lock_);
        hook_failure_ = failure;
    }
    std::lock_guard g(keep_lock_);
    if (started_) keep_timer_ = p_.timers.after(KEEPALIVE_SECS, [this] { keepalive(); });
}

void Hotkey::on_key(const KeyEvent& e) {
    if (e.down) {
        try {
            pressed(e);
        } catch (...) {
            log("hotkey press failed:", describe_current_exception());
        }
    } else {
        try {
            released(e);
        } catch (...) {
            log("hotkey release failed:", describe_current_exception());
        }
    }
}

// ---- keys ----

std::vector<std::string> Hotkey::names() const {
    std::vector<std::string> out;
    Json j = p_.settings.get("hotkey");
    if (!j.is_array()) return out;
    for (auto& k : j)
        if (k.is_string() && !k.get<std::string>().empty()) out.push_back(k.get<std::string>());
    return out;
}

bool Hotkey::really_down(const std::string& name) {
    auto codes = physical_codes(name);
    if (codes.empty()) return true;
    for (int c : codes) {
        try {
            if (p_.desktop.key_down(c)) return true;
        } catch (...) {
            return true;  // cannot tell: trust the hook
        }
    }
    return false;
}

bool Hotkey::combo_down_of(const std::vector<std::string>& names) {
    if (names.empty()) return false;
    std::lock_guard g(held_lock_);
    for (auto& n : names)
        if (!held_.count(n)) return false;
    return true;
}

bool Hotkey::combo_down() {
    return combo_down_of(names());
}

bool Hotkey::keys_held() {
    auto talk = names();
    std::lock_guard g(held_lock_);
    for (auto it = held_.begin(); it != held_.end();) {
        if (!really_down(*it))
            it = held_.erase(it);
        else
            ++it;
    }
    for (auto& n : talk)
        if (held_.count(n)) return true;
    return false;
}

void Hotkey::pressed(const KeyEvent& e) {
    if (e.injected || p_.typing()) return;
    auto n = name_of(e.vk, e.chr);
    {
        std::lock_guard g(cap_lock_);
        if (capture_) {
            if (n) {
                if (std::find(captured_.begin(), captured_.end(), *n) == captured_.end())
                    captured_.push_back(*n);
                cap_down_.insert(*n);
            }
            return;
        }
    }
    auto talk = names();
    {
        std::lock_guard g(held_lock_);
        for (auto& r : RIGHT_NAMES)
            if (std::find(talk.begin(), talk.end(), r) != talk.end() && covers(r, e.vk)) held_.insert(r);
        for (auto it = held_.begin(); it != held_.end();) {
            if ((!n || *it != *n) && !really_down(*it))
                it = held_.erase(it);
            else
                ++it;
        }
        if (n) held_.insert(*n);
    }
    bool down = combo_down_of(talk);
    std::lock_guard g(lock_);
    bool was = combo_was_down_;
    combo_was_down_ = down;
    if (down && !was) pressed_logic(talk);
}

void Hotkey::released(const KeyEvent& e) {
    if (e.injected || p_.typing()) return;
    auto n = name_of(e.vk, e.chr);
    {
        std::unique_lock g(cap_lock_);
        if (capture_) {
            if (n) cap_down_.erase(*n);
            if (!captured_.empty() && cap_down_.empty()) {
                std::uint64_t gen = cap_gen_;
                g.unlock();
                finish_capture(gen);
            }
            return;
        }
    }
    {
        std::lock_guard g(held_lock_);
        for (auto& r : RIGHT_NAMES)
            if (covers(r, e.vk)) held_.erase(r);
        if (n) held_.erase(*n);
    }
    bool down = combo_down_of(names());
    std::lock_guard g(lock_);
    bool was = combo_was_down_;
    combo_was_down_ = down;
    if (!down && was) released_logic();
}

// Under lock_.
void Hotkey::pressed_logic(const std::vector<std::string>& talk) {
    if (std::find(talk.begin(), talk.end(), "win") != talk.end()) {
        try {
            p_.desktop.mask_win();
        } catch (...) {
        }
    }
    if (locked_) {
        locked_ = false;
        active_ = false;
        queue(actions_.on_release);
        return;
    }
    if (active_ && grace_) {
        p_.timers.cancel(grace_);
        grace_ = 0;
        locked_ = true;
        queue(actions_.on_lock);
        return;
    }
    if (!active_) {
        active_ = true;
        down_at_ = p_.timers.now();
        queue(actions_.on_press);
    }
}

// Under lock_.
void Hotkey::released_logic() {
    if (locked_ || !active_) return;
    if (p_.timers.now() - down_at_ < TAP) {
        if (grace_) p_.timers.cancel(grace_);
        std::uint64_t gen = ++grace_gen_;
        grace_ = p_.timers.after(DOUBLE, [this, gen] { tap_expired(gen); });
        return;
    }
    active_ = false;
    queue(actions_.on_release);
}

void Hotkey::tap_expired(std::uint64_t gen) {
    std::lock_guard g(lock_);
    if (gen != grace_gen_ || !grace_) return;
    grace_ = 0;
    if (active_ && !locked_) {
        active_ = false;
        queue(actions_.on_cancel);
    }
}

void Hotkey::reset() {
    if (std::this_thread::get_id() == worker_id_) return;
    std::lock_guard g(lock_);
    if (grace_) p_.timers.cancel(grace_);
    grace_ = 0;
    ++grace_gen_;
    locked_ = false;
    active_ = false;
}

// ---- capture ----

void Hotkey::start_capture(CaptureDone done, double seconds) {
    if (!p_.hook.sees_all_keys()) {
        log("key capture: this desktop shows the program only its talk keys; they are chosen by name here");
        done(std::nullopt);
        return;
    }
    std::lock_guard g(cap_lock_);
    captured_.clear();
    cap_down_.clear();
    capture_ = std::move(done);
    if (cap_timer_) p_.timers.cancel(cap_timer_);
    std::uint64_t gen = ++cap_gen_;
    cap_timer_ = p_.timers.after(seconds, [this, gen] { finish_capture(gen); });
}

void Hotkey::finish_capture(std::uint64_t gen) {
    CaptureDone done;
    std::vector<std::string> got;
    {
        std::lock_guard g(cap_lock_);
        if (gen != cap_gen_ || !capture_) return;
        done = std::move(capture_);
        capture_ = nullptr;
        if (cap_timer_) p_.timers.cancel(cap_timer_);
        cap_timer_ = 0;
        ++cap_gen_;
        got = captured_;
        captured_.clear();
        cap_down_.clear();
    }
    if (got.empty()) {
        done(std::nullopt);
        return;
    }
    got = sort_names(got);
    Json j = Json::array();
    for (auto& n : got) j.push_back(n);
    p_.settings.set("hotkey", j);
    try {
        p_.settings.save();
    } catch (...) {
        log("settings save failed:", describe_current_exception());
    }
    done(got);
}

}  // namespace ambrel
