// The end of a watch: the learned words saved to the account's Dictionary, and the "Learned"
// notice, which waits for its turn and never reaches another sign-in.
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

}  // namespace ambrel::learning
