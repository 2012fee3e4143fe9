#include "shell/sync_loop.h"

#include "core/log.h"
#include "core/text.h"

namespace ambrel {

SyncLoop::SyncLoop(SyncLoopDeps deps) : deps_(std::move(deps)) {}

double SyncLoop::pass() {
    double wait = SYNC_EVERY;
    try {
        std::string state = deps_.account_state();
        if (state != last_state_) {
            last_state_ = state;
            deps_.on_state_changed(state);
        }
        if (!deps_.load()) {
            wait = SYNC_RETRY;
        } else if (state == "connecting") {
            if (!deps_.resolve_account()) wait = SYNC_RETRY;
        } else if (state == "ready") {
            deps_.pull_settings();
            deps_.upload_pending();
            if (deps_.pull_history()) deps_.on_history();
        }
    } catch (...) {
        log("sync:", describe_current_exception());
    }
    return wait;
}

void SyncLoop::run(const std::atomic<bool>& stop) {
    while (!stop.load()) deps_.sleep(pass(), stop);
}

}  // namespace ambrel
