// The parts of the API client that need no server.
#include <gtest/gtest.h>

#include "server/cloud.h"

namespace ambrel {
namespace {

TEST(Cloud, DetailTakesTheServersSentenceOrNamesTheStatus) {
    struct Case {
        HttpAnswer a;
        std::string want;
    };
    const Case cases[] = {
        {{400, R"({"detail": "Enter a name."})", "application/json; charset=utf-8"}, "Enter a name."},
        {{401, R"({"detail": "Wrong password."})", "text/plain"}, "server said 401"},  // not JSON by its type
        {{403, R"({"detail": 12})", "application/json"}, "server said 403"},
        {{429, R"(["detail"])", "application/json"}, "server said 429"},
        {{502, "<html>bad gateway", "application/json"}, "server said 502"},
        {{500, "", ""}, "server said 500"},
    };
    for (auto& c : cases) EXPECT_EQ(Cloud::_detail(c.a), c.want) << c.a.body;
}

TEST(Cloud, TranscriptionWaitsLongerForLongerRecordings) {
    const std::pair<double, double> cases[] = {{0, 12}, {20, 15}, {30, 16.5}, {120, 30}, {600, 30}, {-5, 12}};
    for (auto [secs, want] : cases) EXPECT_DOUBLE_EQ(transcribe_wait(secs), want) << secs;
}

}  // namespace
}  // namespace ambrel
