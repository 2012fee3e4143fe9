#include "updates/release_check.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "updates/version.h"

namespace ambrel {

namespace {

void sodium_ready() {
    if (sodium_init() < 0) throw std::runtime_error("the signature library did not start");
}

template <typename Fn>
void each_chunk(const std::filesystem::path& file, Fn fn) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.filename().string());
    std::vector<unsigned char> buf(DIGEST_CHUNK);
    while (in) {
        in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        auto n = static_cast<std::size_t>(in.gcount());
        if (n) fn(buf.data(), n);
    }
    if (in.bad()) throw std::runtime_error("cannot read " + file.filename().string());
}

bool from_hex(const std::string& hex, unsigned char* out, std::size_t size) {
    if (hex.size() != size * 2) return false;
    std::size_t got = 0;
    return sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &got, nullptr) == 0 && got == size;
}

}  // namespace

std::string file_sha256(const std::filesystem::path& file) {
    sodium_ready();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    each_chunk(file, [&](const unsigned char* p, std::size_t n) { crypto_hash_sha256_update(&st, p, n); });
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool signed_by(const std::filesystem::path& file, const std::string& sig_hex, const std::string& key_hex) {
    sodium_ready();
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    if (!from_hex(key_hex, key, sizeof key) || !from_hex(sig_hex, sig, sizeof sig)) return false;
    crypto_sign_state st;
    crypto_sign_init(&st);
    try {
        each_chunk(file, [&](const unsigned char* p, std::size_t n) { crypto_sign_update(&st, p, n); });
    } catch (const std::runtime_error&) {
        return false;
    }
    return crypto_sign_final_verify(&st, sig, key) == 0;
}

std::string release_text(const std::string& version, const std::string& sha256) {
    return "Ambrel release\nversion " + version + "\nsha256 " + sha256 + "\n";
}

bool release_signed(const std::string& version, const std::string& sha256, const std::string& sig_hex,
                    const std::string& key_hex) {
    sodium_ready();
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    if (!from_hex(key_hex, key, sizeof key) || !from_hex(sig_hex, sig, sizeof sig)) return false;
    std::string text = release_text(version, sha256);
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                       key) == 0;
}

namespace {

// The digits and dots that follow `at` (ASCII, or UTF-16LE when `wide`).
std::string version_at(const std::string& bytes, std::size_t at, bool wide) {
    std::string out;
    std::size_t step = wide ? 2 : 1;
    for (std::size_t i = at; i + step - 1 < bytes.size() && out.size() < 64; i += step) {
        char c = bytes[i];
        if (wide && bytes[i + 1] != 0) break;
        if (!((c >= '0' && c <= '9') || c == '.')) break;
        out += c;
    }
    return out;
}

}  // namespace

std::optional<std::string> installer_version(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(VERSION_SCAN_BYTES, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::string found;
    if (auto at = bytes.find(RUN_VERSION_MARK); at != std::string::npos) {
        found = version_at(bytes, at + std::strlen(RUN_VERSION_MARK), false);
    } else {
        // A version resource string: the key, its terminating zero, zero padding, then the value.
        std::string key;
        for (char c : std::string("ProductVersion")) key += {c, '\0'};
        key += std::string(2, '\0');
        if (auto k = bytes.find(key); k != std::string::npos) {
            std::size_t v = k + key.size();
            while (v + 1 < bytes.size() && bytes[v] == 0 && bytes[v + 1] == 0) v += 2;
            found = version_at(bytes, v, true);
        }
    }
    if (found.empty() || !plain_version(found)) return std::nullopt;
    return found;
}

}  // namespace ambrel
