// What a downloaded installer must pass before it may run: its SHA-256 digest, the release
// signature (Ed25519ph, the file streamed through SHA-512) made with Ambrel's release key, the
// signature of its version together with that digest, and the version the installer itself names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ambrel {

inline constexpr std::size_t DIGEST_CHUNK = 1048576;

// Lower-case hexadecimal SHA-256 of the file, read in chunks of DIGEST_CHUNK bytes; throws
// std::runtime_error when the file cannot be read.
std::string file_sha256(const std::filesystem::path& file);
// True only when `sig_hex` (128 hexadecimal digits) is a signature of the file's bytes by the
// key `key_hex` (64 hexadecimal digits). Anything malformed is simply not signed.
bool signed_by(const std::filesystem::path& file, const std::string& sig_hex, const std::string& key_hex);

// The text the manifest's "release_sig" signs (plain Ed25519): the version and the file's digest
// together, so a signed installer cannot be offered under another version.
std::string release_text(const std::string& version, const std::string& sha256);
bool release_signed(const std::string& version, const std::string& sha256, const std::string& sig_hex,
                    const std::string& key_hex);

// How far into an installer its own version is looked for.
inline constexpr std::size_t VERSION_SCAN_BYTES = 4u * 1024 * 1024;
// The line the Linux installer's head carries ("# ambrel-installer-version: 1.2.3").
inline constexpr const char* RUN_VERSION_MARK = "# ambrel-installer-version: ";
// The version the installer names itself: the mark of the Linux installer's head, or the
// "ProductVersion" of a Windows installer's version resource. Nothing when it names none.
std::optional<std::string> installer_version(const std::filesystem::path& file);

}  // namespace ambrel
