// Typing slots: one-shot result cells reserved at key-up, consumed in order by the paster.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ambrel {

// The finished text of one dictation.
struct Finished {
    std::string text;
    double secs = 0;
    long gen = 0;
    double t0 = 0;        // wall-clock start of finishing
    std::string source;   // "server" or "local"
    std::string uid;
    std::string tok;
};

class Slot {
public:
    // Resolves the cell; false (and no change) when it was resolved already.
    bool resolve(std::optional<Finished> item);
    bool resolved() const;
    // Waits until resolved or until `stop` is set; nothing when stopped first.
    std::optional<Finished> wait(const std::atomic<bool>& stop);

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool resolved_ = false;
    std::optional<Finished> item_;
};

using SlotPtr = std::shared_ptr<Slot>;

// First in, first out; pop blocks while empty.
class SlotQueue {
public:
    void push(SlotPtr slot);
    // Nothing when `stop` was set.
    SlotPtr pop(const std::atomic<bool>& stop);
    void wake();
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::deque<SlotPtr> slots_;
};

}  // namespace ambrel
