// Shared helpers of the engine's tests: files, the GPT-2 vocabulary, a tiny valid model.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::whisper::test {

inline std::filesystem::path source_dir() {
    const char* s = std::getenv("AMBREL_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(".");
}

inline std::filesystem::path vocab_dir() { return source_dir() / "resources" / "gpt2"; }

template <class T>
std::vector<T> read_array(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// Appends little-endian values to a byte buffer.
struct Bytes {
    std::vector<std::uint8_t> b;
    void i32(std::int32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void raw(const void* p, std::size_t n) {
        auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    void str(const std::string& s) { raw(s.data(), s.size()); }
};

}  // namespace ambrel::whisper::test
