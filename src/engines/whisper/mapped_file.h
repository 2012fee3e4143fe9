// A read-only view of a whole file, memory-mapped where the system allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::whisper {

class MappedFile {
public:
    // Throws std::runtime_error with the path and the system's reason.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Lets the system take back the whole pages of [p, p + n) from this process's memory; they are read
    // again from the file (its cache) on the next use. Nothing happens where the file is a copy.
    void release(const std::uint8_t* p, std::size_t n) const;
    // Maps the pages of [p, p + n) in now, in one call, where the system can: in place of a fault
    // per 16 pages taken by several threads at once, contending for the page table's lock.
    void populate(const std::uint8_t* p, std::size_t n) const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> copy_;  // where mapping is not available
};

}  // namespace ambrel::whisper
