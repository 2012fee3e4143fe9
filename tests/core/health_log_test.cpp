#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/health.h"
#include "core/log.h"

using namespace ambrel;

TEST(Health, FailureSetsLastError) {
    Health h([] { return std::string("09:05:03"); }, [] { return 42.0; });
    h.note("server", true, "fine");
    EXPECT_EQ(h.last_error(), "");
    h.note("mic", false, "could not open the microphone");
    EXPECT_EQ(h.last_error(), "09:05:03 mic: could not open the microphone");
    auto e = h.entries();
    EXPECT_FALSE(e["mic"].ok);
    EXPECT_EQ(e["mic"].when, 42.0);
    h.note("mic", true);
    EXPECT_TRUE(h.entries()["mic"].ok);
    EXPECT_EQ(h.last_error(), "09:05:03 mic: could not open the microphone") << "kept until the next failure";
}

TEST(Log, JoinsPartsWithSpaces) {
    std::vector<std::string> lines;
    LogTap tap([&](const std::string& l) { lines.push_back(l); });
    log("sync:", "ConnectionError:", 3, true, 1.5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "sync: ConnectionError: 3 true 1.5");
    EXPECT_EQ(hms_now().size(), 8u);
}

TEST(Log, LocalTimeFollowsTheZone) {
#ifdef _WIN32
    GTEST_SKIP() << "the zone is set through TZ here";
#else
    const char* was = std::getenv("TZ");
    std::string old = was ? was : "";
    struct Case {
        const char* tz;
        std::time_t when;
        int year, mon, mday, hour, min, wday;
        const char* text;
    };
    // POSIX zones count west of UTC as positive.
    const Case cases[] = {
        {"AMB-05:30", 0, 70, 0, 1, 5, 30, 4, "1970-01-01 05:30"},
        {"AMB+10", 0, 69, 11, 31, 14, 0, 3, "1969-12-31 14:00"},
        {"UTC0", 1700000000, 123, 10, 14, 22, 13, 2, "2023-11-14 22:13"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        std::tm tm = local_tm(c.when);
        EXPECT_EQ(tm.tm_year, c.year) << c.tz;
        EXPECT_EQ(tm.tm_mon, c.mon) << c.tz;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.tz;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.tz;
        EXPECT_EQ(tm.tm_min, c.min) << c.tz;
        EXPECT_EQ(tm.tm_wday, c.wday) << c.tz;
        EXPECT_EQ(local_time_text("%Y-%m-%d %H:%M", c.when), c.text) << c.tz;
    }
    if (was)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}
