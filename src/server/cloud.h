// The one road to the Ambrel server: the HTTP frame every part uses (base address, the pooled
// clients, the token, the certificate retry, the 401/403 sign-out), the account operations and
// the transcription request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/settings.h"
#include "server/account.h"
#include "server/http.h"
#include "server/nettrust.h"
#include "server/reply.h"

namespace ambrel {

inline constexpr const char* DEFAULT_SERVER = "https://api.ambrel.app";
inline constexpr const char* NAME_FAILED = "Couldn't change your name. Try again.";
inline constexpr const char* SERVER_ENGINE = "server";
inline constexpr double REQUEST_TIMEOUT = 10;
inline constexpr double LOGIN_TIMEOUT = 12;
inline constexpr double DELETE_TIMEOUT = 15;
inline constexpr double NAME_TIMEOUT = 15;
inline constexpr double ME_TIMEOUT = 8;
inline constexpr double LOGOUT_TIMEOUT = 3;
inline constexpr double UPLOAD_BEFORE_SIGNOUT = 3;
inline constexpr double WARM_TIMEOUT = 3;
inline constexpr double WARM_QUIET_SECS = 4;
inline constexpr double TRANSCRIBE_CONNECT = 3;
inline constexpr double TRANSCRIBE_MAX = 30;
inline constexpr double TRANSCRIBE_BASE = 12;
inline constexpr double TRANSCRIBE_PER_SEC = 0.15;
inline constexpr std::size_t DEVICE_NAME_MAX = 30;
inline constexpr std::size_t ANSWER_MAX = 1 << 20;          // an account or transcription answer
inline constexpr std::size_t LISTS_ANSWER_MAX = 16 << 20;   // three lists of up to 5000 entries
inline constexpr std::size_t HISTORY_ANSWER_MAX = 64 << 20; // a page of 500 dictations
inline constexpr double DEADLINE_FACTOR = 2;  // the whole request: connect + this many gap time-outs
const std::vector<std::string>& LISTS();  // "dictionary", "rules", "instructions"

// Why `base` may not be used as the server ("" when it may): only https, or http to this machine.
std::string server_address_problem(const std::string& base);
// The most answer bytes a request may bring back.
std::size_t answer_cap(const std::string& method, const std::string& path);

// How long a transcription waits for its answer: 12 s plus 0.15 s per second of audio, at most 30 s.
double transcribe_wait(double secs);

// What a request carries besides its method, path and token.
struct RequestArgs {
    std::optional<Json> json;                                  // a JSON body
    std::vector<std::pair<std::string, std::string>> query;    // query parameters
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    std::optional<std::string> body;                           // raw bytes (with a Content-Type header)
    std::optional<double> connect_timeout;                     // default: the time-out
};

// The parts that sign-in hands work to; each is optional.
struct CloudHooks {
    std::function<void()> encoder_warm;                  // the encoder's warm-up
    std::function<void()> pull_settings;                 // the account's lists
    std::function<void()> pull_history;                  // the account's history
    std::function<void(double timeout)> upload_pending;  // history not yet on the server
    std::function<std::string()> host_name;              // this computer's network name
};

class Cloud {
  public:
    Cloud(Account& account, Settings& settings, NetTrust& trust, CloudHooks hooks = {});
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    std::string server() const;
    std::optional<HttpAnswer> request(const std::string& method, const std::string& path,
                                      double timeout = REQUEST_TIMEOUT,
                                      std::optional<std::string> tok = std::nullopt,
                                      const RequestArgs& args = {});
    static std::string _detail(const HttpAnswer& answer);
    std::string _cant_reach(const std::string& what, const NetError& error);

    void warm();
    std::string device_id();
    // What sign_out did: how many dictations were kept aside, and whether the server took the
    // sign-out (when not, `why` says why and the token may still be good there).
    struct SignOut {
        std::size_t kept = 0;
        bool told_server = false;
        std::string why;
    };
    std::string login(const std::string& email, const std::string& password, double timeout = LOGIN_TIMEOUT);
    void after_sign_in();
    bool resolve_account();
    // A sign-in issued by another address than the one set now can never be used (its token is not
    // sent elsewhere), so it ends here, with its unsent dictations kept for it. Whether it ended.
    bool end_foreign_sign_in();
    SignOut sign_out();
    std::string delete_account(const std::string& password, double timeout = DELETE_TIMEOUT);
    std::optional<std::string> my_name();
    std::pair<std::optional<std::string>, std::optional<std::string>> set_my_name(const std::string& name);
    Reply transcribe(const std::string& data, const std::string& ctype, bool ai = true, double secs = 0,
                     std::optional<double> timeout = std::nullopt,
                     std::optional<std::string> tok = std::nullopt, const std::string& screen = "");

    // The host name of server(), for sentences.
    std::string host() const;

  private:
    HttpAnswer send(const std::string& method, const std::string& path, const std::string& tok,
                    double timeout, const RequestArgs& args);
    HttpClient& client(bool store);

    Account& account_;
    Settings& settings_;
    NetTrust& trust_;
    CloudHooks hooks_;
    std::mutex _client_lock;
    std::map<bool, std::unique_ptr<HttpClient>> clients_;
    double _last_use = -1e9;  // steady seconds
    std::mutex device_lock_;
    // Requests failing now, by "METHOD path", with how often since the first failure: an outage is
    // logged when it starts and when it ends, not at every poll.
    std::mutex failing_lock_;
    std::map<std::string, int> failing_;
};

}  // namespace ambrel
