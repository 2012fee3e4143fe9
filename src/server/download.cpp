#include "server/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/files.h"
#include "core/text.h"
#include "server/http.h"

namespace ambrel {

namespace {

// A GET of `url`, tried once more the other way after a certificate failure.
HttpAnswer trusted_get(NetTrust& trust, const std::string& url, double connect_timeout, double read_timeout,
                       std::size_t max_answer = 0) {
    return trust.retry([&](bool store) {
        HttpClient client(trust.verify_kw(store));
        HttpRequest r;
        r.url = url;
        r.connect_timeout = connect_timeout;
        r.read_timeout = read_timeout;
        r.max_answer = max_answer;
        return client.send(r);
    });
}

}  // namespace

void download_file(NetTrust& trust, const std::string& url, const std::filesystem::path& dest) {
    HttpAnswer a = trusted_get(trust, url, DOWNLOAD_CONNECT, DOWNLOAD_READ);
    if (a.status != 200) throw std::runtime_error(strf("server said %d", a.status));
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    make_private_file(dest);
    out << a.body;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + dest.filename().string());
}

}  // namespace ambrel

namespace ambrel {

std::string fetch_body(NetTrust& trust, const std::string& url, double timeout, std::size_t max_bytes) {
    HttpAnswer a = trusted_get(trust, url, timeout, timeout, max_bytes);
    if (a.too_large) throw std::runtime_error(strf("the answer is larger than %zu bytes", max_bytes));
    return a.body;
}

namespace {

struct FileSink {
    std::FILE* f = nullptr;
    std::uint64_t written = 0;
    std::string error;
    ~FileSink() {
        if (f) std::fclose(f);
    }
};

}  // namespace

void stream_download(NetTrust& trust, const std::string& url, const std::filesystem::path& dest,
                     const StreamOptions& o) {
    std::string name = dest.filename().string();
    std::string error;
    try {
        trust.retry([&](bool store) {
            // A certificate failure comes before the first byte, so a second try simply starts over.
            FileSink out;
            out.f = std::fopen(dest.c_str(), "wb");
            if (!out.f) throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
            make_private_file(dest);
            HttpClient client(trust.verify_kw(store));
            HttpRequest r;
            r.url = url;
            r.connect_timeout = o.connect_timeout;
            r.read_timeout = o.read_timeout;
            r.total_timeout = o.total_timeout;
            HttpStream stream;
            stream.max_redirects = o.max_redirects;
            stream.https_redirects_only = o.https_redirects_only;
            stream.sink = [&](const char* data, std::size_t n) {
                if (out.written + n > o.max_bytes) {
                    out.error = strf("the download is larger than %llu bytes",
                                     static_cast<unsigned long long>(o.max_bytes));
                    return false;
                }
                if (std::fwrite(data, 1, n, out.f) != n) {
                    out.error = "cannot write " + name + ": " + std::strerror(errno);
                    return false;
                }
                out.written += n;
                return true;
            };
            HttpAnswer a;
            try {
                a = client.send(r, &stream);
            } catch (const NetError&) {
                if (!out.error.empty()) error = out.error;
                throw;
            }
            bool flushed = std::fflush(out.f) == 0;
            bool closed = std::fclose(out.f) == 0;
            out.f = nullptr;
            if (!flushed || !closed) throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
            return a;
        });
    } catch (const NetError&) {
        // The transfer was stopped by the file side: that is the failure to tell.
        if (!error.empty()) throw std::runtime_error(error);
        throw;
    }
}

}  // namespace ambrel
