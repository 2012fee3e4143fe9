// The health board: the latest outcome of each engine, read by Diagnostics.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ambrel {

struct HealthEntry {
    bool ok = false;
    std::string detail;
    double when = 0;  // seconds since the epoch
};

// What the offline engine's model is doing, for the status lines. Read often; never waits on a load.
struct ModelState {
    enum class Phase {
        unknown,      // not looked at yet
        waiting,      // missing; its download waits until no dictation is on its way
        downloading,  // `percent` done (-1 while the size is not known)
        ready,        // on this computer, loaded when first needed
        loaded,       // in memory
        failed,       // missing or unusable: `why`
    };
    Phase phase = Phase::unknown;
    std::string model;
    int percent = -1;
    std::string why;
};

class Health {
public:
    // `hms` gives the local time as "HH:MM:SS", `now` the seconds since the epoch.
    Health(std::function<std::string()> hms, std::function<double()> now);
    Health();

    void note(const std::string& engine, bool ok, const std::string& detail = "");
    std::map<std::string, HealthEntry> entries() const;
    std::string last_error() const;

private:
    std::function<std::string()> hms_;
    std::function<double()> now_;
    mutable std::mutex lock_;
    std::map<std::string, HealthEntry> entries_;
    std::string last_error_;
};

// The process's board.
Health& health();
inline void note(const std::string& engine, bool ok, const std::string& detail = "") {
    health().note(engine, ok, detail);
}

// Engine name of the last dictation's row.
inline constexpr const char* OSTREL = "ostrel";

}  // namespace ambrel
