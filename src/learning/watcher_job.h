// What the watcher's parts share inside the learning library: one paste's job, the snapshot at
// key-up, and the answer given once.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "learning/watcher.h"

namespace ambrel::learning {

// Characters, not bytes, of a UTF-8 text.
inline std::size_t chars(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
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
    bool retried = false;  // taken on a second try, maybe after the paste
};

}  // namespace ambrel::learning
