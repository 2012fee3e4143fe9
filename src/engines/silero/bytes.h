// The whole content of a file, for the readers of the model and of WAV files.
#pragma once

#include <filesystem>
#include <string>

namespace ambrel::silero {

// Throws std::runtime_error "cannot open FILE" / "cannot read FILE".
std::string read_bytes(const std::filesystem::path& file);

}  // namespace ambrel::silero
