/*
 * Hands out one block that is replaced only when a larger one is asked for, from mmap on Linux and
 * aligned operator new elsewhere.
 */
#include "engines/whisper/workspace.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#define AMBREL_WORKSPACE_MMAP 1
#endif

namespace ambrel::whisper {

namespace {
constexpr std::size_t HUGE_FROM = std::size_t{4} << 20;
}

std::uint8_t* Workspace::get(std::size_t bytes) {
    if (bytes > size_) {
        // Released before the new block is requested, so the two never exist together, and a
        // failed allocation leaves an empty workspace rather than a dangling pointer.
        release();
#ifdef AMBREL_WORKSPACE_MMAP
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // 2 MB pages where the system has them free: one fault in place of 512.
        if (bytes >= HUGE_FROM) ::madvise(p, bytes, MADV_HUGEPAGE);
#else
        void* p = ::operator new(bytes, std::align_val_t(64));
#endif
        data_ = p;
        size_ = bytes;
    }
    return static_cast<std::uint8_t*>(data_);
}

void Workspace::release() {
    if (!data_) return;
#ifdef AMBREL_WORKSPACE_MMAP
    ::munmap(data_, size_);
#else
    ::operator delete(data_, std::align_val_t(64));
#endif
    data_ = nullptr;
    size_ = 0;
}

}  // namespace ambrel::whisper
