// The transcript view: turns, following, renaming by double-click, bad names, what a screen reader reads.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollBar>

#include "meeting_windows/meeting_views.h"
#include "views_fixture.h"

namespace ambrel::meetings {
namespace {

Json line(long long id, const std::string& who, double at, const std::string& text,
          const std::string& name = "") {
    return Json{{"id", id}, {"who", who}, {"name", name}, {"at", at}, {"text", text}};
}

struct Shown {
    std::unique_ptr<TranscriptView> view;
    std::vector<std::tuple<std::string, std::string, std::optional<long long>>> renames;
    explicit Shown(QSize size = {420, 300}) {
        test::qt_app();
        view = std::make_unique<TranscriptView>(
            nullptr, [this](const std::string& who, const std::string& name, std::optional<long long> id) {
                renames.emplace_back(who, name, id);
            });
        view->resize(size);
        view->show();
        test::pump();
    }
    QScrollBar* bar() const { return view->verticalScrollBar(); }
};

TEST(Transcript, LinesJoinIntoTurnsLikeTheClipboardText) {
    struct Case {
        const char* what;
        std::vector<Json> lines;
        int turns;
    } cases[] = {
        {"29 s apart join", {line(1, "s1", 0, "a"), line(2, "s1", 29, "b")}, 1},
        {"30 s apart do not", {line(1, "s1", 0, "a"), line(2, "s1", 30, "b")}, 2},
        {"another speaker between",
         {line(1, "s1", 0, "a"), line(2, "me", 5, "b"), line(3, "s1", 10, "c")},
         3},
        {"a long run stays one turn",
         {line(1, "s1", 0, "a"), line(2, "s1", 25, "b"), line(3, "s1", 50, "c"), line(4, "s1", 75, "d")},
         1},
    };
    for (const auto& c : cases) {
        Shown s;
        for (const auto& l : c.lines) s.view->add(l);
        EXPECT_EQ(s.view->turn_count(), c.turns) << c.what;
        Shown r;
        r.view->render(Json(c.lines));
        EXPECT_EQ(r.view->turn_count(), c.turns) << c.what;
        EXPECT_EQ(r.view->text(), s.view->text()) << c.what;
    }
    Shown s;
    s.view->render(Json::array({line(1, "s1", 0, "Hello there."), line(2, "s1", 12, "Shall we start?"),
                                line(3, "me", 65, "Yes.")}),
                   {{"me", "Priya (me)"}});
    // An unnamed speaker reads as a person would say it.
    EXPECT_EQ(s.view->text(), "[0:00] Speaker 1: Hello there. Shall we start?\n[1:05] Priya (me): Yes.");
    s.view->rename("s1", "Tamsin");
    EXPECT_EQ(s.view->text(), "[0:00] Tamsin: Hello there. Shall we start?\n[1:05] Priya (me): Yes.");
    EXPECT_EQ(s.view->name_of("s1"), "Tamsin");
    EXPECT_EQ(s.view->name_of("s9", "From line"), "From line");
    EXPECT_EQ(s.view->name_of("s9"), "Speaker 9");
}

TEST(Transcript, FollowsTheEndButLeavesAReaderScrolledUpWhereTheyAre) {
    Shown s({420, 200});
    for (int i = 0; i < 60; ++i)
        s.view->add(line(i, i % 2 ? "s1" : "me", i * 40, "Line number " + std::to_string(i)));
    test::pump();
    ASSERT_GT(s.bar()->maximum(), 0);
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());  // following
    int before = s.bar()->maximum();
    s.view->add(line(100, "s2", 3000, "New words at the end"));
    EXPECT_GT(s.bar()->maximum(), before);
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());
    s.view->show_partial("them", "still coming");
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());

    s.bar()->setValue(100);  // the reader scrolls up
    s.view->add(line(101, "s3", 3100, "Another line"));
    s.view->show_partial("me", "and more");
    EXPECT_EQ(s.bar()->value(), 100);
    s.view->render(s.view->lines());
    EXPECT_EQ(s.bar()->value(), 100);
}

TEST(Transcript, DoubleClickOnANameRenamesOnTheTextItDoesNot) {
    Shown s;
    s.view->add(line(7, "s2", 0, "We should ship on Monday, I think.", "Speaker 2"));
    s.view->add(line(8, "me", 40, "Agreed."));
    test::pump();
    QWidget* vp = s.view->viewport();
    QRect name = s.view->name_rect(0);
    ASSERT_FALSE(name.isEmpty());
    test::double_click(vp, name.center());
    ASSERT_EQ(s.renames.size(), 1u);
    EXPECT_EQ(s.renames[0],
              std::make_tuple(std::string("s2"), std::string("Speaker 2"), std::optional<long long>(7)));
    EXPECT_EQ(s.view->selected_text(), "");  // no word selected

    test::double_click(vp, QPoint(12, s.view->name_rect(1).center().y()));  // the circle
    ASSERT_EQ(s.renames.size(), 2u);
    EXPECT_EQ(std::get<0>(s.renames[1]), "me");

    QRect text = s.view->text_rect(0);
    test::double_click(vp, QPoint(text.left() + 4, text.center().y()));
    EXPECT_EQ(s.renames.size(), 2u);
    EXPECT_EQ(s.view->selected_text(), "We");  // the word, as in any text
}

TEST(Transcript, NamesWithMarkupOrTwoThousandCharactersKeepTheLayout) {
    Shown s;
    s.view->add(line(1, "s1", 0, "Hi", "<b>Al</b> &amp; co"));
    s.view->add(line(2, "s2", 40, "Hi", std::string(2000, 'W')));
    s.view->add(line(3, "s3", 80, "Hi", "Short"));
    test::pump();
    EXPECT_NE(s.view->text().find("<b>Al</b> &amp; co: Hi"), std::string::npos);
    QFontMetrics fm(PT(10, Weight::bold));
    EXPECT_EQ(s.view->name_rect(0).width(), fm.horizontalAdvance("<b>Al</b> &amp; co"));  // drawn as typed
    EXPECT_LE(s.view->name_rect(1).right(), s.view->viewport()->width());
    // Every turn of one line is as high as the others: the long name did not wrap.
    int h1 = s.view->name_rect(1).top() - s.view->name_rect(0).top();
    int h2 = s.view->name_rect(2).top() - s.view->name_rect(1).top();
    EXPECT_EQ(h1, h2);
}

TEST(Transcript, PartialWordsDropsAndTheEmptyText) {
    Shown s;
    EXPECT_EQ(s.view->accessible_text(), TRANSCRIPT_EMPTY);
    s.view->show_partial("me", "so I was");
    s.view->show_partial("them", "right and");
    EXPECT_EQ(s.view->accessible_text(), QString::fromUtf8("right and  so I was …"));
    s.view->add(line(1, "s1", 0, "Right, and then?"));
    EXPECT_EQ(s.view->partial().at("them"), "");
    EXPECT_EQ(s.view->partial().at("me"), "so I was");
    s.view->add(line(2, "me", 10, "So I was saying."));
    s.view->add(line(3, "s1", 20, "Yes."));
    EXPECT_EQ(s.view->partial().at("me"), "");
    EXPECT_EQ(s.view->turn_count(), 3);
    s.view->drop(2);  // the two lines of s1 now join
    EXPECT_EQ(s.view->turn_count(), 1);
    EXPECT_EQ(s.view->text(), "[0:00] Speaker 1: Right, and then? Yes.");
    s.view->drop(99);  // unknown: nothing changes
    EXPECT_EQ(s.view->lines().size(), 2u);
}

void settle(const TranscriptView& v) {
    for (int i = 0; i < 2000 && !v.settled(); ++i) test::pump();
}

TEST(Transcript, ALongTranscriptDrawsOnlyWhatIsInViewAndLaysOutOnlyWhatChanged) {
    Shown s({420, 300});
    Json lines = Json::array();
    for (int i = 0; i < 3000; ++i)
        lines.push_back(line(i, i % 3 ? "s1" : "me", i * 31.0,
                             "Some words that were said in the meeting, number " + std::to_string(i)));
    s.view->render(lines);
    EXPECT_LT(s.view->measured(), 100);  // the rest is measured while idle
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());
    settle(*s.view);
    ASSERT_TRUE(s.view->settled());
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());  // still at the end once every turn is measured
    test::grab(s.view.get());
    EXPECT_LT(s.view->painted(), 20);
    long long laid = s.view->measured();
    s.view->add(line(5000, "s2", 99999, "One more"));
    s.view->show_partial("me", "and");
    s.view->rename("s1", "Tamsin");
    EXPECT_EQ(s.view->measured() - laid, 1);  // only the new turn
    s.bar()->setValue(s.bar()->maximum() / 2);
    test::grab(s.view.get());
    EXPECT_LT(s.view->painted(), 20);
    EXPECT_EQ(s.view->measured() - laid, 1);
}

TEST(Transcript, ANewWidthKeepsTheReadersPlace) {
    Shown s({420, 300});
    Json lines = Json::array();
    for (int i = 0; i < 2000; ++i)
        lines.push_back(
            line(i, i % 2 ? "s1" : "me", i * 31.0,
                 "Words of a fairly long line that wraps at a narrow width, number " + std::to_string(i)));
    s.view->render(lines);
    settle(*s.view);
    s.bar()->setValue(s.bar()->maximum() / 3);
    test::grab(s.view.get());
    int turn = -1;
    for (int i = 0; i < s.view->turn_count() && turn < 0; ++i)
        if (s.view->name_rect(i).top() >= 0) turn = i;
    ASSERT_GE(turn, 0);
    int y = s.view->name_rect(turn).top();
    s.view->resize(700, 300);
    test::pump();
    EXPECT_NEAR(s.view->name_rect(turn).top(), y, 2);
    settle(*s.view);
    EXPECT_NEAR(s.view->name_rect(turn).top(), y, 2);  // also once the turns above it are measured
    s.bar()->setValue(s.bar()->maximum());
    s.view->resize(380, 300);
    settle(*s.view);
    EXPECT_EQ(s.bar()->value(), s.bar()->maximum());  // following stays at the end
}

TEST(Transcript, ScreenReadersReadTheTranscript) {
    Shown s;
    s.view->add(line(1, "s1", 0, "Budget is approved.", "Tamsin"));
    s.view->show_partial("me", "great");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s.view.get());
    ASSERT_NE(a, nullptr);
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    QString all = t->text(0, t->characterCount());
    EXPECT_EQ(all, QString::fromUtf8("[0:00] Tamsin: Budget is approved.\ngreat …"));
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_EQ(a->text(QAccessible::Name), "Transcript");
}

TEST(Transcript, SelectionCopiesWhoSaidWhatAcrossTurns) {
    Shown s;
    s.view->add(line(1, "s1", 0, "First words.", "Tamsin"));
    s.view->add(line(2, "me", 40, "Second words.", "Priya"));
    test::pump();
    s.view->select_all();
    EXPECT_EQ(s.view->selected_text(), "[0:00] Tamsin: First words.\n[0:40] Priya: Second words.");
    QWidget* vp = s.view->viewport();
    QRect t0 = s.view->text_rect(0);
    test::mouse(vp, QEvent::MouseButtonPress, QPoint(t0.left(), t0.center().y()));
    test::mouse(vp, QEvent::MouseMove,
                QPoint(t0.left() + QFontMetrics(PT(10)).horizontalAdvance("First"), t0.center().y()));
    test::mouse(vp, QEvent::MouseButtonRelease, QPoint(t0.left() + 30, t0.center().y()));
    EXPECT_EQ(s.view->selected_text(), "First");
}

}  // namespace
}  // namespace ambrel::meetings
