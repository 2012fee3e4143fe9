// A whole file as bytes (plain stdio: the stream-iterator reading trips a false warning of GCC 12
// at -O2 with -Wnull-dereference).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace ambrel::test {

inline std::string read_bytes(const std::filesystem::path& p) {
    std::string out;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace ambrel::test
