#include "server/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>

#include "core/text.h"

namespace ambrel {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    std::size_t max_answer = 0;
    bool too_large = false;
    const std::function<bool(const char*, std::size_t)>* sink = nullptr;
    const std::string* upload = nullptr;  // a body read through on_upload, never rewound
    std::size_t upload_at = 0;
    bool connected = false;
    bool read_timed_out = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0, last_up = 0;
    double read_timeout = 10;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->sink && *t->sink) return (*t->sink)(data, size * n) ? size * n : 0;
    if (t->max_answer && t->body.size() + size * n > t->max_answer) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, size * n);
    return size * n;
}

// The body of a request that must not be sent twice. With no seek callback, libcurl cannot rewind
// it, so a resend on a fresh connection fails instead of happening.
size_t on_upload(char* buffer, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t left = t->upload->size() - t->upload_at;
    std::size_t take = std::min(left, size * n);
    std::memcpy(buffer, t->upload->data() + t->upload_at, take);
    t->upload_at += take;
    return take;
}

int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// The read time-out: once connected, no byte moving in either direction for read_timeout.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (dlnow != t->last_down || ulnow != t->last_up) {
        t->last_down = dlnow;
        t->last_up = ulnow;
        t->last_activity = now;
        return 0;
    }
    if (t->connected && std::chrono::duration<double>(now - t->last_activity).count() > t->read_timeout) {
        t->read_timed_out = true;
        return 1;
    }
    return 0;
}

NetError to_error(CURL* h, CURLcode code, const char* errbuf, const Transfer& t) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    long verify = 0;
    std::string text = errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    NetKind kind = NetKind::other;
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            kind = NetKind::certificate;
            curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            kind = t.connected ? NetKind::read_timeout : NetKind::connect_timeout;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            if (t.read_timed_out) {
                kind = NetKind::read_timeout;
                text = "no answer within the read time-out";
            }
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            kind = NetKind::name;
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            kind = NetKind::proxy;
            break;
        case CURLE_COULDNT_CONNECT:
            if (os_errno == ECONNREFUSED)
                kind = NetKind::refused;
            else if (os_errno == ETIMEDOUT)
                kind = NetKind::connect_timeout;
            else if (os_errno == ECONNRESET || os_errno == ECONNABORTED)
                kind = NetKind::reset;
            break;
        case CURLE_SEND_FAIL_REWIND:
            kind = NetKind::reset;
            text = "the connection closed before the answer; the request is not sent again";
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            if (os_errno == ECONNRESET || os_errno == ECONNABORTED || os_errno == EPIPE)
                kind = NetKind::reset;
            break;
        default:
            break;
    }
    if (kind != NetKind::proxy && text.find("CONNECT tunnel failed") != std::string::npos)
        kind = NetKind::proxy;
    std::vector<NetError::Link> chain = {
        {net_kind_name(kind), text},
        {"CurlError", strf("%s (%d)", curl_easy_strerror(code), static_cast<int>(code))},
    };
    return NetError(kind, std::move(chain), verify, static_cast<int>(os_errno));
}

}  // namespace

// The connection cache (and name and TLS-session caches) shared by every request of one client.
struct HttpClient::Pool {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[data].unlock();
    }

    Pool() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() { curl_share_cleanup(share); }
};

HttpClient::HttpClient(Verify verify) : verify_(std::move(verify)) {
    global_init();
    pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::send(const HttpRequest& r, const HttpStream* stream) const {
    CURL* h = curl_easy_init();
    if (!h) throw NetError(NetKind::other, {{"ConnectionError", "could not start a request"}});
    Transfer t;
    t.read_timeout = r.read_timeout;
    t.max_answer = r.max_answer;
    if (stream) t.sink = &stream->sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (auto& [k, v] : r.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, IDLE_CLOSE_SECS);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout * 1000));
    if (r.total_timeout > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout * 1000));
    if (stream && stream->max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(stream->max_redirects));
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         stream->https_redirects_only ? "https" : "http,https");
    }
    // Checking is always on; only where the roots come from changes with the way.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (verify_.ca_pem) {
        curl_blob blob{const_cast<char*>(verify_.ca_pem->data()), verify_.ca_pem->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    } else if (!verify_.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, verify_.ca_file.c_str());
    }
    curl_easy_setopt(h, CURLOPT_CAPATH, verify_.ca_dir.empty() ? nullptr : verify_.ca_dir.c_str());

    if (r.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (r.method == "POST")
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        if (r.method == "POST") {
            t.upload = &r.body;
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_upload);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
        } else {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
        }
    }

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_WRITE_ERROR && t.too_large) code = CURLE_OK;  // an answer all the same, its body dropped
    if (code != CURLE_OK) {
        NetError e = to_error(h, code, errbuf, t);
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
        throw e;
    }
    HttpAnswer a;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    a.status = static_cast<int>(status);
    char* ctype = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ctype);
    if (ctype) a.content_type = ctype;
    a.too_large = t.too_large;
    if (!t.too_large) a.body = std::move(t.body);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return a;
}

std::string url_query(const std::vector<std::pair<std::string, std::string>>& params) {
    global_init();
    std::string out;
    for (auto& [k, v] : params) {
        char* ek = curl_easy_escape(nullptr, k.c_str(), static_cast<int>(k.size()));
        char* ev = curl_easy_escape(nullptr, v.c_str(), static_cast<int>(v.size()));
        if (!out.empty()) out += '&';
        out += std::string(ek ? ek : "") + "=" + (ev ? ev : "");
        curl_free(ek);
        curl_free(ev);
    }
    return out;
}

}  // namespace ambrel
