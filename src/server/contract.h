// What the program relies on from the Ambrel server: paths, methods, statuses, header names.
// Every client module names requests through these, never through literals of its own.
#pragma once

namespace ambrel::contract {

// Methods.
inline constexpr const char* GET = "GET";
inline constexpr const char* POST = "POST";
inline constexpr const char* PUT = "PUT";
inline constexpr const char* DELETE_ = "DELETE";

// Account and dictation.
inline constexpr const char* LOGIN = "/v1/login";                // POST, no token
inline constexpr const char* ME = "/v1/me";                      // GET
inline constexpr const char* ME_NAME = "/v1/me/name";            // POST
inline constexpr const char* LOGOUT = "/v1/logout";              // POST
inline constexpr const char* ACCOUNT_DELETE = "/v1/account/delete";  // POST, a 401/403 here does not sign out
inline constexpr const char* TRANSCRIBE = "/v1/transcribe";      // POST, query ai=1|0, audio body
inline constexpr const char* WARM = "/latest.json";              // GET, no token, the warm-up

// Lists and history.
inline constexpr const char* SETTINGS = "/v1/settings";          // GET, PUT (409 on a stale stamp)
inline constexpr const char* CHANGES = "/v1/changes";            // GET, long poll
inline constexpr const char* HISTORY = "/v1/history";            // POST, GET
inline constexpr const char* HISTORY_ITEM = "/v1/history/";      // DELETE + cid

// Meetings.
inline constexpr const char* MEETING = "/v1/meeting";
inline constexpr const char* MEETINGS = "/v1/meetings";
inline constexpr const char* MEETING_LIVE_SUFFIX = "/live";      // "/v1/meeting/{id}/live", wss://

// Downloads (models, updates) live under the server's base address.
inline constexpr const char* DOWNLOADS = "/downloads";

// Headers.
inline constexpr const char* AUTHORIZATION = "Authorization";
inline constexpr const char* BEARER = "Bearer ";
inline constexpr const char* CONTENT_TYPE = "Content-Type";
inline constexpr const char* SCREEN_WORDS = "X-Screen-Words";

// Upload bodies.
inline constexpr const char* AUDIO_OGG = "audio/ogg";
inline constexpr const char* AUDIO_WAV = "audio/wav";

// Statuses with a meaning of their own.
inline constexpr int OK = 200;
inline constexpr int BAD_REQUEST = 400;    // transcribe: too long
inline constexpr int UNAUTHORIZED = 401;   // sign-in no longer good
inline constexpr int FORBIDDEN = 403;      // sign-in no longer good
inline constexpr int CONFLICT = 409;       // settings: changed since the stamp sent
inline constexpr int TOO_LARGE = 413;      // transcribe: too long
inline constexpr int TOO_MANY = 429;       // a limit
inline constexpr int SERVER_ERROR_MIN = 500;

// Error bodies are JSON objects whose "detail" is a sentence for the person.
inline constexpr const char* DETAIL = "detail";

// True when the status means the sign-in is no longer good (not for sign-in and account deletion).
constexpr bool signs_out(int status) { return status == UNAUTHORIZED || status == FORBIDDEN; }

}  // namespace ambrel::contract
