#include "shell/watchdog.h"

#include "core/text.h"

namespace ambrel {

Watchdog::Watchdog(WatchdogDeps deps) : deps_(std::move(deps)) {
    started_ = deps_.monotonic();
    pulse_ = started_;
}

void Watchdog::beat() { pulse_ = deps_.monotonic(); }

void Watchdog::pass() {
    double before = deps_.monotonic();
    deps_.sleep(WATCH_EVERY);
    double now = deps_.monotonic();
    if (now - before > ASLEEP_SECS) {  // the PC was asleep
        counted_ = 0;
        return;
    }
    double stuck = now - pulse_.load();
    if (stuck <= ALIVE_SECS) {
        counted_ = 0;
        return;
    }
    if (counted_ == 0)
        deps_.report(strf("%s window thread frozen for %.0fs; thread stacks:", deps_.local_datetime().c_str(), stuck));
    counted_ += WATCH_EVERY;
    if (counted_ >= FREEZE_RESTART && now - started_ >= deps_.grace) deps_.restart(stuck);
}

void Watchdog::run(const std::atomic<bool>& stop) {
    while (!stop.load()) pass();
}

}  // namespace ambrel
