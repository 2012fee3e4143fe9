// One HTTP client per way of checking certificates: a pool of kept-alive connections shared by
// every thread, separate connect and read time-outs, proxies from the environment.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/nettrust.h"

namespace ambrel {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool has_body = false;
    double connect_timeout = 10;  // seconds, the TCP connection and the TLS handshake
    double read_timeout = 10;     // seconds without a byte moving once connected
    double total_timeout = 0;     // seconds for the whole request, however the bytes trickle; 0: none
    std::size_t max_answer = 0;   // the most body bytes taken; a longer answer is cut off; 0: no cap
};

// A download: the body goes to `sink` chunk by chunk instead of into the answer (false stops the
// transfer), and up to `max_redirects` redirects are followed.
struct HttpStream {
    std::function<bool(const char* data, std::size_t size)> sink;
    int max_redirects = 0;
    bool https_redirects_only = false;  // a redirect to plain http is a failure
};

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string content_type;
    bool too_large = false;  // the body passed max_answer and was dropped
};

class HttpClient {
  public:
    static constexpr long IDLE_CLOSE_SECS = 90;

    explicit HttpClient(Verify verify);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Throws NetError when no answer came. A POST is never sent twice: when a kept-alive
    // connection dies before its answer, that is a failure, not a silent second send.
    HttpAnswer send(const HttpRequest& request, const HttpStream* stream = nullptr) const;

  private:
    struct Pool;
    Verify verify_;
    std::unique_ptr<Pool> pool_;
};

// "a=b&c=d" with both sides escaped.
std::string url_query(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace ambrel
