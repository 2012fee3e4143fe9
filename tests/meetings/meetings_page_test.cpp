// The Meetings page offscreen: what the list shows, and that only the newest listing is drawn.
#include "window/meetings_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui/qt_app.h"
#include "window/style.h"

namespace ambrel::ui {
namespace {

void pump_until(const std::function<bool()>& ok, double secs = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!ok() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Times are read in UTC here, so the descriptions do not depend on this machine's zone.
class MeetingsPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::qt_app();
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(MeetingsPageTest, RowDescriptions) {
    const meetings::Date today{2024, 3, 10};
    EXPECT_EQ(meeting_row_description(
                  Json{{"started", "2024-03-10 09:05:00"}, {"secs", 2700}, {"app", "Teams"}, {"ended", true}},
                  today),
              "Today 09:05 \xC2\xB7 45 min \xC2\xB7 Teams");
    EXPECT_EQ(meeting_row_description(
                  Json{{"started", "2024-03-09 17:40:00"}, {"secs", 20}, {"ended", false}}, today),
              "Yesterday 17:40 \xC2\xB7 under 1 min  \xC2\xB7  live");
    EXPECT_EQ(meeting_row_description(Json{{"started", "?"}, {"secs", 3900}, {"ended", true}}, today),
              "1 h 05 min");
}

TEST_F(MeetingsPageTest, ListsTheNewestOnlyAndSaysWhenThereIsNothing) {
    std::vector<std::string> opened;
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    MeetingsPageDeps deps;
    deps.recent = [&](int n) {
        EXPECT_EQ(n, RECENT_COUNT);
        int call = ++calls;
        if (call == 1)  // the older listing answers late
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (call == 3) throw std::runtime_error("Can't reach the Ambrel server. Check the internet connection.");
        if (call == 4) return std::vector<Json>{};
        return std::vector<Json>{Json{{"id", "m" + std::to_string(call)},
                                      {"title", call == 1 ? "Old listing" : ""},
                                      {"app", "Teams"},
                                      {"started", "2024-03-10 09:05:00"},
                                      {"secs", 60},
                                      {"ended", call != 2}}};
    };
    deps.open_library = [&](const std::string& id) { opened.push_back(id); };
    MeetingsPage page(deps);
    page.refresh();
    pump_until([&] { return calls == 1; });
    page.refresh();  // shown twice quickly: only the second listing is drawn
    pump_until([&] { return !page.shown().empty(); });
    ASSERT_EQ(page.shown().size(), 1u);
    EXPECT_EQ(page.shown()[0].substr(0, 16), "Meeting in Teams");
    EXPECT_NE(page.shown()[0].find("live"), std::string::npos);  // the second listing's meeting runs
    // A click anywhere on a row opens the library on that meeting.
    auto rows = page.findChildren<QFrame*>("row");
    ASSERT_EQ(rows.size(), 1);
    QPointF inside(rows[0]->width() - 4, rows[0]->height() / 2);
    QMouseEvent release_on_row(QEvent::MouseButtonRelease, inside, rows[0]->mapToGlobal(inside),
                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(rows[0], &release_on_row);
    EXPECT_EQ(opened, (std::vector<std::string>{"m2"}));
    opened.clear();
    release = true;
    pump_until([&] { return false; }, 0.3);  // the late first listing answers now, and is dropped
    ASSERT_EQ(page.shown().size(), 1u);
    EXPECT_EQ(page.shown()[0].substr(0, 16), "Meeting in Teams");
    page.refresh();
    pump_until([&] { return page.shown().size() == 1 && page.shown()[0].rfind("Can't", 0) == 0; });
    EXPECT_EQ(page.shown(),
              (std::vector<std::string>{"Can't reach the Ambrel server. Check the internet connection."}));
    page.refresh();
    pump_until([&] { return page.shown() == std::vector<std::string>{NO_MEETINGS_YET}; });
    EXPECT_EQ(page.shown(), (std::vector<std::string>{NO_MEETINGS_YET}));
    for (auto* b : page.findChildren<QPushButton*>())
        if (b->text().startsWith("Open all")) b->click();
    EXPECT_EQ(opened, (std::vector<std::string>{""}));
}

TEST_F(MeetingsPageTest, StartAndTheSwitchReachTheMeetings) {
    int started = 0;
    std::vector<bool> detect;
    MeetingsPageDeps deps;
    deps.open_new = [&] { ++started; };
    deps.detect_on = [] { return false; };
    deps.set_detect = [&](bool on) { detect.push_back(on); };
    MeetingsPage page(deps);
    Switch* sw = nullptr;  // no meta-object of its own: found by its C++ type
    for (auto* b : page.findChildren<QAbstractButton*>())
        if (auto* s = dynamic_cast<Switch*>(b)) sw = s;
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(sw->isChecked());  // as the setting is
    sw->click();
    sw->click();
    EXPECT_EQ(detect, (std::vector<bool>{true, false}));
    for (auto* b : page.findChildren<QPushButton*>())
        if (b->text() == "Start") b->click();
    EXPECT_EQ(started, 1);
}

TEST_F(MeetingsPageTest, WithoutMeetingNotesTheControlsDoNothing) {
    MeetingsPage page(MeetingsPageDeps{});
    page.refresh();
    for (auto* b : page.findChildren<QPushButton*>()) b->click();
    EXPECT_EQ(page.generation(), 0);
    EXPECT_TRUE(page.shown().empty());
}

}  // namespace
}  // namespace ambrel::ui
