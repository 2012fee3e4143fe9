// The kept recordings of an account: "recordings/YYYYMMDD-HHMMSS.wav" and "last.wav".
#pragma once

#include <ctime>
#include <filesystem>
#include <vector>

namespace ambrel {

inline constexpr std::size_t KEEP_RECORDINGS = 30;

// Writes the recording into `folder` (an account's folder) named by the local time `when`, and
// as last.wav; then keeps only the newest KEEP_RECORDINGS by name. Throws on failure.
void keep_recording(const std::filesystem::path& folder, const std::vector<float>& samples, std::time_t when);

}  // namespace ambrel
