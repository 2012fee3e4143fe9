#include "dictation/slots.h"

#include <chrono>

namespace ambrel {

bool Slot::resolve(std::optional<Finished> item) {
    {
        std::lock_guard g(lock_);
        if (resolved_) return false;
        resolved_ = true;
        item_ = std::move(item);
    }
    cv_.notify_all();
    return true;
}

bool Slot::resolved() const {
    std::lock_guard g(lock_);
    return resolved_;
}

std::optional<Finished> Slot::wait(const std::atomic<bool>& stop) {
    std::unique_lock g(lock_);
    // No time limit on the dictation; the short wake-ups only notice a shutdown.
    while (!resolved_ && !stop.load()) cv_.wait_for(g, std::chrono::milliseconds(100));
    if (!resolved_) return std::nullopt;
    return item_;
}

void SlotQueue::push(SlotPtr slot) {
    {
        std::lock_guard g(lock_);
        slots_.push_back(std::move(slot));
    }
    cv_.notify_all();
}

SlotPtr SlotQueue::pop(const std::atomic<bool>& stop) {
    std::unique_lock g(lock_);
    while (slots_.empty() && !stop.load()) cv_.wait_for(g, std::chrono::milliseconds(100));
    if (slots_.empty()) return nullptr;
    SlotPtr s = std::move(slots_.front());
    slots_.pop_front();
    return s;
}

void SlotQueue::wake() { cv_.notify_all(); }

std::size_t SlotQueue::size() const {
    std::lock_guard g(lock_);
    return slots_.size();
}

}  // namespace ambrel
