// What the pooled connection saves: the first HTTPS request (TCP + TLS handshake) against the
// following ones on the kept-alive connection, and a fresh client per request for comparison.
// Runs against the reference server on loopback.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "server/fixtures.h"
#include "server/http.h"

using namespace ambrel;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    if (!std::getenv("AMBREL_SOURCE_DIR")) setenv("AMBREL_SOURCE_DIR", AMBREL_SOURCE_DIR_DEFAULT, 1);
    test::RefServer srv;
    HttpRequest r;
    r.url = srv.https() + "/latest.json";
    const int N = 50;

    std::vector<double> first, pooled, fresh;
    for (int round = 0; round < 5; ++round) {
        HttpClient client(Verify{srv.ca(), "", nullptr});
        auto t = std::chrono::steady_clock::now();
        client.send(r);
        first.push_back(ms_since(t));
        for (int i = 0; i < N; ++i) {
            t = std::chrono::steady_clock::now();
            client.send(r);
            pooled.push_back(ms_since(t));
        }
    }
    for (int i = 0; i < N; ++i) {
        HttpClient client(Verify{srv.ca(), "", nullptr});
        auto t = std::chrono::steady_clock::now();
        client.send(r);
        fresh.push_back(ms_since(t));
    }
    double f = median(first), p = median(pooled), n = median(fresh);
    std::printf("HTTPS GET /latest.json on loopback (medians)\n");
    std::printf("  first request of a client (handshake): %7.2f ms\n", f);
    std::printf("  pooled request (kept-alive):           %7.2f ms\n", p);
    std::printf("  fresh client every request:            %7.2f ms\n", n);
    std::printf("  handshake / pooled ratio:              %7.1fx\n", f / p);
    return 0;
}
