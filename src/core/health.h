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
