// Memory of its own mapping, kept from one use to the next: a long-lived engine's clips after the
// first touch pages that are already there instead of faulting fresh ones in (each fault is system
// time), and the allocator never sees these blocks (it takes the release of a large block of its
// own as a sign to keep later ones in its heap, which held about 20 MB more at small.en's peak).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ambrel::whisper {

class Workspace {
public:
    Workspace() = default;
    ~Workspace() { release(); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // At least `bytes` (64-byte aligned); growing loses what it held.
    std::uint8_t* get(std::size_t bytes);
    template <class T>
    T* get(std::size_t count) {
        return reinterpret_cast<T*>(get(count * sizeof(T)));
    }
    // Gives the pages back.
    void release();
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Cuts one block of a workspace into pieces: each piece starts on a 64-byte boundary.
class Carve {
public:
    template <class T>
    void add(T*& at, std::size_t count) {
        offsets_[n_] = end_;
        slots_[n_++] = reinterpret_cast<void**>(&at);
        end_ += (count * sizeof(T) + 63) / 64 * 64;
    }
    std::size_t bytes() const { return end_; }
    // Points every piece into base (at least bytes() long).
    void place(std::uint8_t* base) const {
        for (int i = 0; i < n_; ++i) *slots_[i] = base + offsets_[i];
    }

private:
    static constexpr int MAX = 16;
    void** slots_[MAX] = {};
    std::size_t offsets_[MAX] = {};
    int n_ = 0;
    std::size_t end_ = 0;
};

}  // namespace ambrel::whisper
