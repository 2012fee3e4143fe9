// SHA-256 of a file, as lower-case hex.
#pragma once

#include <filesystem>
#include <string>

namespace ambrel {

// Throws std::runtime_error when the file cannot be read.
std::string sha256_file(const std::filesystem::path& file);
std::string sha256_hex(const std::string& bytes);

}  // namespace ambrel
