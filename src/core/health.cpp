#include "core/health.h"

#include <chrono>

#include "core/log.h"

namespace ambrel {

static double epoch_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Health::Health(std::function<std::string()> hms, std::function<double()> now)
    : hms_(std::move(hms)), now_(std::move(now)) {}

Health::Health() : Health(hms_now, epoch_now) {}

void Health::note(const std::string& engine, bool ok, const std::string& detail) {
    std::lock_guard g(lock_);
    entries_[engine] = HealthEntry{ok, detail, now_()};
    if (!ok) last_error_ = hms_() + " " + engine + ": " + detail;
}

std::map<std::string, HealthEntry> Health::entries() const {
    std::lock_guard g(lock_);
    return entries_;
}

std::string Health::last_error() const {
    std::lock_guard g(lock_);
    return last_error_;
}

Health& health() {
    static Health* h = new Health();
    return *h;
}

}  // namespace ambrel
