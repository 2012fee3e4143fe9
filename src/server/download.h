// Fetching a file from the server's downloads address into a given path, with the same
// certificate checking as every other request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/nettrust.h"

namespace ambrel {

inline constexpr double DOWNLOAD_CONNECT = 10;
inline constexpr double DOWNLOAD_READ = 60;

// Writes the answer's body to `dest`; throws std::runtime_error (or NetError) when it is not a 200.
void download_file(NetTrust& trust, const std::string& url, const std::filesystem::path& dest);

// The body of a GET whatever its status (the caller judges it); throws NetError when no answer came,
// std::runtime_error when the body passes `max_bytes` (0: no cap).
std::string fetch_body(NetTrust& trust, const std::string& url, double timeout, std::size_t max_bytes = 0);

struct StreamOptions {
    double connect_timeout = DOWNLOAD_CONNECT;
    double read_timeout = DOWNLOAD_READ;  // no byte moving for this long ends it
    double total_timeout = 0;             // the whole download, however the bytes trickle; 0: none
    int max_redirects = 5;
    bool https_redirects_only = false;
    std::uint64_t max_bytes = UINT64_MAX;
};

// Streams the answer's body into `dest` (created anew), chunk by chunk, following redirects; the
// status code is not looked at (the caller judges the file). Throws NetError when no answer came,
// std::runtime_error when the file cannot be written or the answer runs past `max_bytes`; whatever
// was written is left for the caller to remove.
void stream_download(NetTrust& trust, const std::string& url, const std::filesystem::path& dest,
                     const StreamOptions& options = {});

}  // namespace ambrel
