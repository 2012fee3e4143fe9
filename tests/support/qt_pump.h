// Waiting on the Qt event loop in tests: limits are generous, a wait ends as soon as its condition holds.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace ambrel::test {

// Runs the event loop until `done` holds or `ms` pass; whether it holds.
template <class Pred>
bool pump_until(Pred done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Runs the event loop for `ms`.
inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

}  // namespace ambrel::test
