// What a transcription came back as.
#pragma once

#include <string>

namespace ambrel {

namespace reply_status {
inline constexpr const char* OK = "ok";
inline constexpr const char* OFFLINE = "offline";
inline constexpr const char* SERVER_ERROR = "server_error";
inline constexpr const char* SIGNED_OUT = "signed_out";
inline constexpr const char* LIMIT = "limit";
inline constexpr const char* TOO_LONG = "too_long";
inline constexpr const char* ERROR = "error";
}  // namespace reply_status

struct Reply {
    std::string status;
    std::string text;
    bool cancelled = false;
    std::string detail;
    std::string note;

    // "offline" and "server_error" send the recording to the local engine.
    bool falls_back() const {
        return status == reply_status::OFFLINE || status == reply_status::SERVER_ERROR;
    }
};

}  // namespace ambrel
