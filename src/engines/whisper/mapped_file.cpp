#include "engines/whisper/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define AMBREL_HAVE_MMAP 1
#endif

namespace ambrel::whisper {

#ifdef AMBREL_HAVE_MMAP
MappedFile::MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + " is not a regular file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            int e = errno;
            ::close(fd);
            throw std::runtime_error("cannot map " + path + ": " + std::strerror(e));
        }
        data_ = static_cast<const std::uint8_t*>(p);
        mapped_ = true;
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void MappedFile::release(const std::uint8_t* p, std::size_t n) const {
    if (!mapped_ || p < data_ || p + n > data_ + size_) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
    // A read-only private mapping: the pages are clean, so dropping them loses nothing.
    if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

void MappedFile::populate(const std::uint8_t* p, std::size_t n) const {
#ifdef MADV_POPULATE_READ
    if (!mapped_ || p < data_ || p + n > data_ + size_) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(p) + n;
    ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_READ);  // older kernels refuse it: the faults remain
#else
    (void)p;
    (void)n;
#endif
}

#else
MappedFile::MappedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    copy_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    data_ = copy_.data();
    size_ = copy_.size();
}

MappedFile::~MappedFile() = default;

void MappedFile::release(const std::uint8_t*, std::size_t) const {}
void MappedFile::populate(const std::uint8_t*, std::size_t) const {}
#endif

}  // namespace ambrel::whisper
