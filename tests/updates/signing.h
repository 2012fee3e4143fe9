// A release key pair made by the test, and signatures in the release format (Ed25519ph, hex).
#pragma once

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ambrel::test {

struct ReleaseKey {
    unsigned char pub[crypto_sign_PUBLICKEYBYTES];
    unsigned char sec[crypto_sign_SECRETKEYBYTES];
    ReleaseKey() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        crypto_sign_keypair(pub, sec);
    }
    std::string public_hex() const { return hex(pub, sizeof pub); }
    std::string sign(const std::string& bytes) const {
        crypto_sign_state st;
        crypto_sign_init(&st);
        crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_final_create(&st, sig, nullptr, sec);
        return hex(sig, sizeof sig);
    }
    // Plain Ed25519, as the manifest's "release_sig" is made.
    std::string sign_text(const std::string& text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             sec);
        return hex(sig, sizeof sig);
    }
    static std::string hex(const unsigned char* p, std::size_t n) {
        std::vector<char> out(n * 2 + 1);
        sodium_bin2hex(out.data(), out.size(), p, n);
        return out.data();
    }
};

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return ReleaseKey::hex(d, sizeof d);
}

}  // namespace ambrel::test
