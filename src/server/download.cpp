#include "server/download.h"

#include <fstream>
#include <stdexcept>

#include "core/text.h"
#include "server/http.h"

namespace ambrel {

void download_file(NetTrust& trust, const std::string& url, const std::filesystem::path& dest) {
    HttpAnswer a = trust.retry([&](bool store) {
        HttpClient client(trust.verify_kw(store));
        HttpRequest r;
        r.url = url;
        r.connect_timeout = DOWNLOAD_CONNECT;
        r.read_timeout = DOWNLOAD_READ;
        return client.send(r);
    });
    if (a.status != 200) throw std::runtime_error(strf("server said %d", a.status));
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    out << a.body;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + dest.filename().string());
}

}  // namespace ambrel
