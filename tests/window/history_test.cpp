#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <ctime>

#include "window/history_rows.h"
#include "pages_fixture.h"

namespace ambrel::ui {
namespace {

using test_pages::item;
using test_pages::PagesFixture;
using test_pages::pump_for;
using test_pages::pump_until;

// Local time as UTC, so dates do not depend on the machine's zone.
LocalTime utc(long long ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// 2025-03-05 09:30 UTC, a Wednesday.
constexpr long long NOW = 1741167000000LL;

std::vector<const HistoryLine*> of_kind(const HistoryView& v, HistoryLine::Kind k) {
    std::vector<const HistoryLine*> out;
    for (auto& l : v.lines)
        if (l.kind == k) out.push_back(&l);
    return out;
}

TEST(HistoryRows, DaysPlacesOrderAndShowMore) {
    std::vector<Json> all = {item(NOW, 5, "newest"), item(NOW, 600, "last night", "android"),
                             item(NOW, 2 * 1440, "monday", "ios"), item(NOW, 3 * 1440, "older")};
    HistoryView v = history_view(all, "", 40, NOW, utc);
    std::vector<std::string> shape;
    for (auto& l : v.lines) shape.push_back(l.kind == HistoryLine::Kind::day ? "# " + l.text : l.place + "|" + l.text);
    EXPECT_EQ(shape, (std::vector<std::string>{"# Today", "Computer|newest", "# Yesterday", "Phone|last night",
                                               "# Monday, March 3", "|monday", "# Sunday, March 2", "Computer|older"}));
    EXPECT_EQ(v.lines[1].time, "09:25");
    // Row n acts on the n-th item drawn.
    for (auto* r : of_kind(v, HistoryLine::Kind::row)) EXPECT_EQ(v.items[r->item].value("text", ""), r->text);

    std::vector<Json> many;
    for (int i = 0; i < 45; ++i) many.push_back(item(NOW, i, "item " + std::to_string(i)));
    HistoryView first = history_view(many, "", FIRST_ROWS, NOW, utc);
    EXPECT_EQ(of_kind(first, HistoryLine::Kind::row).size(), 40u);
    EXPECT_EQ(first.lines.back().text, "Show more (5 older)");
    EXPECT_EQ(first.items.front().value("text", ""), "item 0");
    HistoryView more = history_view(many, "", FIRST_ROWS + MORE_ROWS, NOW, utc);
    EXPECT_EQ(of_kind(more, HistoryLine::Kind::row).size(), 45u);
    EXPECT_TRUE(of_kind(more, HistoryLine::Kind::more).empty());
}

TEST(HistoryRows, SearchAndEmptyTexts) {
    std::vector<Json> all = {item(NOW, 1, "Lunch at the \u00c9COLE"), item(NOW, 2, "budget review"),
                             Json("not an item"), Json{{"created", "soon"}, {"text", 12}}};
    struct Case {
        std::vector<Json> items;
        std::string typed;
        std::vector<std::string> texts;
    } cases[] = {
        {all, "  \u00e9cole ", {"Lunch at the \u00c9COLE"}},
        {all, "BUDGET", {"budget review"}},
        {all, "nothing like it", {NO_MATCHES}},
        {{}, "", {NOTHING_HERE}},
        {{}, "x", {NO_MATCHES}},
    };
    for (auto& c : cases) {
        HistoryView v = history_view(c.items, search_text(c.typed), 40, NOW, utc);
        std::vector<std::string> texts;
        for (auto& l : v.lines)
            if (l.kind != HistoryLine::Kind::day) texts.push_back(l.text);
        EXPECT_EQ(texts, c.texts) << c.typed;
    }
    // An item without a readable time counts from the start of Unix time; its text, not a number, is "".
    HistoryView v = history_view(all, "", 40, NOW, utc);
    EXPECT_EQ(v.lines.back().text, "");
    EXPECT_EQ(v.lines[v.lines.size() - 2].text, "Thursday, January 1, 1970");  // not this year: the year
}

class HistoryPageTest : public ::testing::Test {
  protected:
    PagesFixture f;
    std::unique_ptr<Ui> w;
    void build() {
        f.now = NOW;
        w = std::make_unique<Ui>(f.make_root(), f.app());
        f.root->resize(980, 740);
        f.root->show();
        w->show_page("History");
    }
    HistoryPage* page() { return w->history(); }
    // The viewport point in the middle of the k-th row (day headings are not rows).
    QPoint row_point(int k) {
        HistoryList* l = page()->list();
        int seen = 0;
        for (std::size_t i = 0; i < l->lines().size(); ++i)
            if (l->lines()[i].kind == HistoryLine::Kind::row && seen++ == k) return l->line_rect(int(i)).center();
        return {-1, -1};
    }
    void click(QPoint at, Qt::MouseButton b) {
        QWidget* vp = page()->list()->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), b, b, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), b, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &press);
        QCoreApplication::sendEvent(vp, &release);
    }
};

TEST_F(HistoryPageTest, ClicksCopyAndDeleteTheRowUnderThePointer) {
    for (int i = 0; i < 45; ++i) f.history.push_back(item(NOW, i * 300, "line " + std::to_string(i)));
    build();
    EXPECT_EQ(page()->rows().size(), 40u);
    EXPECT_EQ(page()->list()->lines().back().text, "Show more (5 older)");
    // Headings sit between the rows; a click still lands on the item drawn there.
    click(row_point(7), Qt::LeftButton);
    EXPECT_EQ(f.copied, std::vector<std::string>{"line 7"});
    EXPECT_EQ(page()->hint()->text().toStdString(), "Copied.");
    EXPECT_TRUE(pump_until([&] { return page()->hint()->text() == unbroken_hyphens(HISTORY_HINT); }, 4000));

    f.copy = [](const std::string&) { throw std::runtime_error("the clipboard is owned by another program " + std::string(80, 'x')); };
    page()->copy_item(0);
    EXPECT_EQ(page()->hint()->text().toStdString(),
              "Couldn't copy: " + std::string("the clipboard is owned by another program " + std::string(80, 'x')).substr(0, 60));

    click(row_point(3), Qt::RightButton);
    ASSERT_TRUE(page()->menu());
    QList<QAction*> acts = page()->menu()->actions();
    ASSERT_EQ(acts.size(), 2);
    EXPECT_EQ(acts[0]->text().toStdString(), "Copy");
    acts[1]->trigger();  // Delete
    ASSERT_TRUE(pump_until([&] { return page()->hint()->text().toStdString() == "Deleted."; }));
    EXPECT_EQ(f.deleted, std::vector<std::string>{"c900"});
    EXPECT_EQ(page()->rows()[3].value("text", ""), "line 4");

    // Show more: all that is left, no link.
    click(page()->list()->line_rect(int(page()->list()->lines().size()) - 1).center(), Qt::LeftButton);
    EXPECT_EQ(page()->limit(), FIRST_ROWS + MORE_ROWS);
    EXPECT_EQ(page()->rows().size(), 44u);
    EXPECT_NE(page()->list()->lines().back().kind, HistoryLine::Kind::more);
}

TEST_F(HistoryPageTest, TheRowButtonOpensTheMenuAndASearchCountsAndMarks) {
    for (int i = 0; i < 45; ++i) f.history.push_back(item(NOW, i * 300, i % 3 ? "plain line" : "budget line"));
    build();
    HistoryList* l = page()->list();
    QWidget* vp = l->viewport();
    // The hovered row shows its button; a left click there opens the menu and copies nothing.
    QPoint over = row_point(2);
    QMouseEvent move(QEvent::MouseMove, over, vp->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    QRect b = l->more_button(l->hovered());
    ASSERT_FALSE(b.isEmpty());
    click(b.center(), Qt::LeftButton);
    ASSERT_TRUE(page()->menu());
    EXPECT_TRUE(f.copied.empty());
    page()->menu()->actions()[1]->trigger();  // Delete
    ASSERT_TRUE(pump_until([&] { return f.deleted.size() == 1; }));
    EXPECT_EQ(f.deleted, std::vector<std::string>{"c600"});
    // Searching: the count of every match (not only the rows shown), and nothing counted without a search.
    EXPECT_TRUE(page()->matches()->text().isEmpty());
    page()->search()->setText("BUDGET");
    page()->refresh_history();
    EXPECT_EQ(page()->matches()->text().toStdString(), "15 matches");
    page()->search()->setText("zebra");
    page()->refresh_history();
    EXPECT_EQ(page()->matches()->text().toStdString(), "0 matches");
    EXPECT_EQ(matches_text("x", 1), "1 match");
}

TEST_F(HistoryPageTest, DeleteThatFailsSaysSoAndKeepsTheRow) {
    f.history = {item(NOW, 1, "keep me")};
    f.delete_fails = "history file is read-only";
    build();
    page()->delete_item(0);
    ASSERT_TRUE(pump_until([&] { return page()->hint()->text().startsWith("Couldn't delete"); }));
    EXPECT_EQ(page()->hint()->text().toStdString(), "Couldn't delete: history file is read-only");
    EXPECT_EQ(page()->rows().size(), 1u);
}

TEST_F(HistoryPageTest, TheCacheKeyDecidesWhenToDrawAgain) {
    f.history = {item(NOW, 1, "one")};
    build();
    int drawn = page()->redraws();
    w->show_page("History");
    w->refresh_synced();
    EXPECT_EQ(page()->redraws(), drawn);  // nothing changed
    {
        std::lock_guard<std::mutex> g(f.lock);
        f.history.insert(f.history.begin(), item(NOW, 0, "two"));
        ++f.version;
    }
    w->refresh_synced();
    EXPECT_EQ(page()->redraws(), drawn + 1);
    EXPECT_EQ(page()->rows().front().value("text", ""), "two");
    // The day changing redraws (headings say "Today"), and so does the sign-in screen coming and going.
    f.now += 86400000LL;
    page()->refresh_history();
    EXPECT_EQ(page()->redraws(), drawn + 2);
    f.set_account("signed_out");
    w->show_gate();
    f.set_account("ready");
    w->apply_account_state();
    EXPECT_EQ(page()->redraws(), drawn + 3);
    // Signed out, nothing is read at all.
    f.set_account("signed_out");
    page()->forget_key();
    page()->refresh_history();
    EXPECT_EQ(page()->list()->lines().front().text, NOTHING_HERE);
}

TEST_F(HistoryPageTest, WithoutAVersionEveryRefreshDraws) {
    f.versioned = false;
    f.history = {item(NOW, 1, "one")};
    build();
    int drawn = page()->redraws();
    page()->refresh_history();
    page()->refresh_history();
    EXPECT_EQ(page()->redraws(), drawn + 2);
}

TEST_F(HistoryPageTest, QuickTypingInTheSearchDrawsOnceAfterTheLastKey) {
    f.history = {item(NOW, 1, "Send the draft to Priya"), item(NOW, 2, "budget")};
    build();
    int drawn = page()->redraws();
    for (const char* typed : {"p", "pr", "pri", "PRIYA"}) {
        page()->search()->setText(typed);
        pump_for(40);
    }
    EXPECT_EQ(page()->redraws(), drawn);
    ASSERT_TRUE(pump_until([&] { return page()->redraws() > drawn; }));
    pump_for(300);
    EXPECT_EQ(page()->redraws(), drawn + 1);
    ASSERT_EQ(page()->rows().size(), 1u);
    EXPECT_EQ(page()->rows()[0].value("text", ""), "Send the draft to Priya");
    page()->search()->setText("zzz");
    ASSERT_TRUE(pump_until([&] { return page()->list()->lines().front().text == NO_MATCHES; }));
}

}  // namespace
}  // namespace ambrel::ui
