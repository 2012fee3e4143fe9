#include <gtest/gtest.h>

#include "window/engine_status.h"
#include "window/home_figures.h"
#include "window/locale_clock.h"
#include "window/style.h"

namespace ambrel::ui {
namespace {

// A fixed clock: UTC, so the test does not depend on this machine's zone.
LocalTime utc(long long ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

constexpr long long NOW = 1766225100000LL;  // 2025-12-20 10:05 UTC
constexpr long long DAY = 86400000LL;

Json item(long long created, Json words, const std::string& text) {
    Json j{{"cid", "c"}, {"created", created}, {"text", text}};
    if (!words.is_null()) j["words"] = words;
    return j;
}

TEST(HomeFigures, TodayAllTimeAndTimeSaved) {
    struct Case {
        long long words_today;
        const char* shown;
        const char* saved;
    } cases[] = {{2400, "2,400", "44 min"},
                 {4910, "4,910", "1.5 h"},
                 {0, "0", "0 min"},
                 {4876, "4,876", "89 min"},
                 {1234567, "1,234,567", "377.2 h"}};
    for (const auto& c : cases) {
        std::vector<Json> items{item(NOW - 60000, c.words_today, "latest words"),
                                item(NOW - DAY, 1000, "yesterday")};
        HomeFigures f = home_figures(items, NOW, utc);
        EXPECT_EQ(f.words_today, c.shown);
        EXPECT_EQ(f.time_saved, c.saved) << c.words_today;
        EXPECT_EQ(f.dictations_today, "1");
        EXPECT_EQ(f.words_all, thousands(c.words_today + 1000));
        EXPECT_EQ(f.last_text, "latest words");
        EXPECT_EQ(f.last_time, "10:04");
    }
}

TEST(HomeFigures, WordsFallBackToTheTextAndBadTimesToTheEpoch) {
    std::vector<Json> items{
        item(NOW - 1000, Json("many"), "one two  three"),  // not a whole number: counted from the text
        item(NOW - 2000, Json(), "four five"),             // absent
        item(NOW - 3000, Json(2.5), "x"),                  // a fraction is not a whole number
    };
    Json bad = item(0, 7, "from nowhere");
    bad["created"] = "yesterday";
    items.push_back(bad);
    HomeFigures f = home_figures(items, NOW, utc);
    EXPECT_EQ(f.words_today, "6");
    EXPECT_EQ(f.dictations_today, "3");
    EXPECT_EQ(f.words_all, "13");
}

TEST(HomeFigures, EmptyHistory) {
    HomeFigures f = home_figures({}, NOW, utc);
    EXPECT_EQ(f.words_today, "0");
    EXPECT_EQ(f.dictations_today, "0");
    EXPECT_EQ(f.words_all, "0");
    EXPECT_EQ(f.last_text, "Nothing yet. Hold the keys and say something.");
    EXPECT_EQ(f.last_time, "");
}

TEST(HomeFigures, ThousandsAndStates) {
    EXPECT_EQ(thousands(999), "999");
    EXPECT_EQ(thousands(1000), "1,000");
    EXPECT_EQ(thousands(-12345), "-12,345");
    EXPECT_EQ(time_saved_text(4909), "89 min");  // 89.998 minutes: still below 90
    EXPECT_EQ(time_saved_text(4910), "1.5 h");
    struct Case {
        const char* state;
        const char* text;
        std::string colour;
    } cases[] = {{"loading", "Loading", DIM},
                 {"idle", "Ready", GREEN},
                 {"listening", "Listening", RED},
                 {"working", "Working", "#7c5cff"},
                 {"done", "Typed", GREEN},
                 {"warn", "That one didn't work", AMBER},
                 {"other", "", DIM}};
    for (const auto& c : cases) {
        StateLook l = state_look(c.state, "#7c5cff");
        EXPECT_EQ(l.text, c.text);
        EXPECT_EQ(l.colour, c.colour);
    }
}

TEST(EngineStatus, EachLineSaysWhatIsTheCase) {
    using P = ModelState::Phase;
    HealthEntry ok_local{true, "small.en", 900};
    HealthEntry bad_local{false, "the engine gave no model", 900};
    struct Case {
        std::optional<ModelState> model;
        const HealthEntry* local;
        std::string colour;
        std::string text;
    } cases[] = {
        {std::nullopt, nullptr, DIM, "not looked for yet"},
        {std::nullopt, &ok_local, GREEN, "ok \u00b7 small.en"},
        {std::nullopt, &bad_local, RED, "failed: the engine gave no model \u00b7 1 min ago"},
        {ModelState{P::unknown, "", -1, ""}, nullptr, DIM, "not looked for yet"},
        {ModelState{P::waiting, "small.en", -1, ""}, nullptr, DIM,
         "model small.en missing; it downloads once no dictation is on its way"},
        {ModelState{P::downloading, "small.en", 42, ""}, nullptr, DIM, "downloading model small.en \u00b7 42 %"},
        {ModelState{P::downloading, "small.en", -1, ""}, nullptr, DIM, "downloading model small.en\u2026"},
        {ModelState{P::ready, "small.en", -1, ""}, nullptr, GREEN,
         "model small.en on this computer; loads when first needed"},
        {ModelState{P::loaded, "small.en", -1, ""}, &ok_local, GREEN, "model small.en loaded"},
        // Loaded, but the engine failed on a dictation since: the failure shows.
        {ModelState{P::loaded, "small.en", -1, ""}, &bad_local, RED,
         "failed: the engine gave no model \u00b7 1 min ago"},
        {ModelState{P::failed, "small.en", -1, "the server offers no model small.en"}, nullptr, RED,
         "no model: the server offers no model small.en"},
    };
    for (const Case& c : cases) {
        EngineLine l = offline_line(c.model, c.local, 1000);
        EXPECT_EQ(l.colour, c.colour) << c.text;
        EXPECT_EQ(l.text, c.text);
        EXPECT_FALSE(l.tip.empty()) << c.text;  // the dot explains itself on hover
    }
    // Each colour has its own explanation.
    EXPECT_NE(offline_line(std::nullopt, nullptr, 0).tip, offline_line(std::nullopt, &ok_local, 0).tip);
    EXPECT_NE(offline_line(std::nullopt, &ok_local, 0).tip, offline_line(std::nullopt, &bad_local, 0).tip);

    HealthEntry answered{true, "0.9s", 0}, failed{false, "502 bad gateway", 0};
    EXPECT_EQ(server_line(nullptr, 10).text, "not used yet");
    EXPECT_EQ(server_line(&answered, 3700).text, "answered 1 h ago");
    EXPECT_EQ(server_line(&failed, 30).text, "problem: 502 bad gateway \u00b7 just now");
    EXPECT_EQ(server_line(&failed, 30).colour, RED);
    EXPECT_EQ(ai_line(false).colour, DIM);
    EXPECT_EQ(capitalised("no model: x"), "No model: x");
}

TEST(LocaleClock, TheClockAndDateOrderComeFromTheLocale) {
    struct Case {
        const char* locale;
        bool twelve, day_first;
    } cases[] = {{"en_US", true, false}, {"en_GB", false, true}, {"de_DE", false, true}, {"ja_JP", false, false}};
    for (const auto& c : cases) {
        ClockStyle s = clock_style_of(QLocale(c.locale));
        EXPECT_EQ(s.twelve_hour, c.twelve) << c.locale;
        EXPECT_EQ(s.day_first, c.day_first) << c.locale;
    }
}

}  // namespace
}  // namespace ambrel::ui
