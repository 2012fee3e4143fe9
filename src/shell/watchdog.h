// Liveness: the window thread's heartbeat and the watchdog that reports and ends a freeze.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace ambrel {

inline constexpr double FREEZE_RESTART = 60.0;
inline constexpr double WATCH_EVERY = 2.0;
inline constexpr double ALIVE_SECS = 6.0;
inline constexpr double ASLEEP_SECS = 30.0;
inline constexpr double RESTARTED_GRACE = 600.0;

struct WatchdogDeps {
    std::function<double()> monotonic;
    std::function<void(double secs)> sleep;
    std::function<std::string()> local_datetime;  // "YYYY-MM-DD HH:MM:SS"
    // Writes an empty line, the header, a line end and all threads' stacks to the error file.
    std::function<void(const std::string& header)> report;
    // Starts again after a counted freeze (never returns in the program).
    std::function<void(double stuck)> restart;
    double grace = 0;  // RESTARTED_GRACE for a copy started with --restarted
};

class Watchdog {
public:
    explicit Watchdog(WatchdogDeps deps);
    // The heartbeat: the window thread is alive now.
    void beat();
    // One pass: sleep, then judge the freeze. For tests and the loop.
    void pass();
    void run(const std::atomic<bool>& stop);
    double counted() const { return counted_; }

private:
    WatchdogDeps deps_;
    std::atomic<double> pulse_;
    double started_;
    double counted_ = 0;
};

}  // namespace ambrel
