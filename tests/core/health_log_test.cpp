#include <gtest/gtest.h>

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
