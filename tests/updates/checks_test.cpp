// Version order, which files are this program's installers, and the release checks.
#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "updates/installers.h"
#include "updates/release_check.h"
#include "updates/signing.h"
#include "updates/version.h"

namespace ambrel {
namespace {

namespace fs = std::filesystem;

TEST(VersionOrder, ComparesNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        bool a_newer;
    } cases[] = {
        {"1.0.10", "1.0.9", true},   {"1.0.9", "1.0.10", false},
        {"1.1.0", "1.1", true},      {"1.1", "1.1.0", false},
        {"1.0.28", "1.0.28", false}, {"2", "1.99.99", true},
        {"1.0.29", "1.0.28", true},  {"1.x.5", "1.4", true},  // "x" is left out: [1, 5] > [1, 4]
        {"", "0.0.1", false},        {"99999999999999999999999", "1", true},
    };
    for (auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.a_newer) << c.a << " vs " << c.b;
    EXPECT_EQ(version_parts("1.beta.3"), (std::vector<unsigned long long>{1, 3}));
}

TEST(InstallerFiles, OnlyThisProgramsNamesAreTaken) {
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {"Ambrel-Setup-1.0.29.run", true},
        {"Ambrel-Setup-1.0.29.run.part", true},
        {"Ambrel-Setup-1.run", true},
        {"Ambrel-Setup-.run", false},
        {"Ambrel-Setup-v1.0.run", false},
        {"Ambrel-Setup-1.0.29.exe", false},
        {"Ambrel-Setup-1.0-beta.run", false},
        {"ambrel-setup-1.0.run", false},
        {"Ambrel-Setup-1.0.run.part.part", false},
        {"Ambrel-Setup-1.0.29.run.bak", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_installer_file(c.name, ".run"), c.ours) << c.name;
    EXPECT_TRUE(is_installer_file("Ambrel-Setup-1.0.29.exe", ".exe"));
    EXPECT_FALSE(plain_version("../1.0"));

    test::TempDir dir;
    for (auto n : {"Ambrel-Setup-1.0.27.run", "Ambrel-Setup-1.0.29.run", "Ambrel-Setup-1.0.30.run.part",
                   "notes.txt", "Ambrel-Setup-x.run"})
        test::write_text(dir / n, "x");
    auto old = old_installers(dir.path(), dir.path() / "." / "Ambrel-Setup-1.0.29.run", ".run");
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0].filename(), "Ambrel-Setup-1.0.27.run");
    EXPECT_EQ(old[1].filename(), "Ambrel-Setup-1.0.30.run.part");
}

TEST(ReleaseCheck, DigestAndSignature) {
    test::TempDir dir;
    test::ReleaseKey key, other;
    // Longer than one read chunk, so the streaming joins chunks right.
    std::string body(DIGEST_CHUNK + 12345, 'a');
    for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i);
    fs::path file = dir / "Ambrel-Setup-1.0.29.run";
    test::write_text(file, body);
    EXPECT_EQ(file_sha256(file), test::sha256_hex(body));
    std::string sig = key.sign(body);

    EXPECT_TRUE(signed_by(file, sig, key.public_hex()));
    EXPECT_FALSE(signed_by(file, sig, other.public_hex())) << "another key";
    EXPECT_FALSE(signed_by(file, other.sign(body), key.public_hex())) << "signed by another key";
    std::string flipped = sig;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    EXPECT_FALSE(signed_by(file, flipped, key.public_hex()));
    for (std::string bad : {std::string(), std::string("zz"), sig.substr(2), sig + "00"})
        EXPECT_FALSE(signed_by(file, bad, key.public_hex())) << "malformed: " << bad;
    EXPECT_FALSE(signed_by(file, sig, "")) << "no key";
    EXPECT_FALSE(signed_by(dir / "missing.run", sig, key.public_hex()));

    std::string tampered = body;
    tampered[body.size() - 1] ^= 1;
    test::write_text(file, tampered);
    EXPECT_FALSE(signed_by(file, sig, key.public_hex()));
}

TEST(ReleaseCheck, TheVersionIsSignedWithTheDigest) {
    test::ReleaseKey key, other;
    std::string digest = test::sha256_hex("installer");
    std::string sig = key.sign_text(release_text("1.0.29", digest));
    EXPECT_TRUE(release_signed("1.0.29", digest, sig, key.public_hex()));
    EXPECT_FALSE(release_signed("1.0.99", digest, sig, key.public_hex())) << "another version";
    EXPECT_FALSE(release_signed("1.0.29", test::sha256_hex("other"), sig, key.public_hex()))
        << "another file";
    EXPECT_FALSE(release_signed("1.0.29", digest, sig, other.public_hex())) << "another key";
    EXPECT_FALSE(release_signed("1.0.29", digest, "", key.public_hex())) << "none";
}

TEST(ReleaseCheck, TheVersionAnInstallerNamesItself) {
    // A Windows version resource: key, its zero, padding, then the value, all UTF-16LE.
    auto wide = [](const std::string& s) {
        std::string out;
        for (char c : s) out += {c, '\0'};
        return out;
    };
    std::string resource = std::string("MZ\x90\0", 4) + std::string(300, '\x01') + wide("ProductVersion") +
                           std::string(2, '\0') + std::string(2, '\0') + wide("1.0.29") +
                           std::string(2, '\0');
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> version;
    } cases[] = {
        {"the Linux installer's head", "#!/bin/sh\n# ambrel-installer-version: 1.0.29\nset -eu\n", "1.0.29"},
        {"a Windows version resource", resource, "1.0.29"},
        {"names none", "#!/bin/sh\necho hello\n", std::nullopt},
        {"a mark without a version", "# ambrel-installer-version: ../evil\n", std::nullopt},
        {"past the part that is read",
         std::string(VERSION_SCAN_BYTES, ' ') + "# ambrel-installer-version: 1.0.29\n", std::nullopt},
    };
    test::TempDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path f = dir / "Ambrel-Setup-1.0.29.run";
        test::write_text(f, c.body);
        EXPECT_EQ(installer_version(f), c.version);
    }
    EXPECT_EQ(installer_version(dir / "missing.run"), std::nullopt);
}

}  // namespace
}  // namespace ambrel
