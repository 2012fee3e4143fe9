// Fetching a file from the server's downloads address into a given path, with the same
// certificate checking as every other request.
#pragma once

#include <filesystem>
#include <string>

#include "server/nettrust.h"

namespace ambrel {

inline constexpr double DOWNLOAD_CONNECT = 10;
inline constexpr double DOWNLOAD_READ = 60;

// Writes the answer's body to `dest`; throws std::runtime_error (or NetError) when it is not a 200.
void download_file(NetTrust& trust, const std::string& url, const std::filesystem::path& dest);

}  // namespace ambrel
