// The notes view and the advisor chat.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "meeting_windows/meeting_views.h"
#include "views_fixture.h"

namespace ambrel::meetings {
namespace {

std::string shown(const NotesView& v) {
    return v.toPlainText().toStdString();
}

TEST(Notes, SectionsItemsOwnersAndDueDates) {
    test::qt_app();
    NotesView v;
    EXPECT_EQ(shown(v), NOTES_EMPTY);
    v.render(
        "The team met.\nKey points:\n- <b>Budget</b> &amp; costs\nAction items:\n"
        "- Priya: book the room (next Tuesday).\n- Send the deck");
    EXPECT_EQ(v.text(),
              "The team met.\nKey points:\n- <b>Budget</b> &amp; costs\nAction items:\n"
              "- Priya: book the room (next Tuesday).\n- Send the deck");
    std::string s = shown(v);
    // About first, then Action items before Key points, whatever their order in the text.
    auto about = s.find("The team met."), actions = s.find("Action items"), keys = s.find("Key points");
    ASSERT_NE(about, std::string::npos);
    ASSERT_NE(actions, std::string::npos);
    ASSERT_NE(keys, std::string::npos);
    EXPECT_LT(about, actions);
    EXPECT_LT(actions, keys);
    EXPECT_NE(s.find("Priya — book the room · next Tuesday"), std::string::npos) << s;
    EXPECT_NE(s.find("Send the deck"), std::string::npos);
    EXPECT_NE(s.find("•  <b>Budget</b> &amp; costs"), std::string::npos) << s;  // markup as typed
    v.render("");
    EXPECT_EQ(shown(v), NOTES_EMPTY);
}

TEST(Notes, TextOutsideTheFormatIsShownWhole) {
    test::qt_app();
    NotesView v;
    std::string odd = "Summary of today\n- we talked\n12) numbers\n\n<i>not markup</i>";
    v.render(odd);
    EXPECT_EQ(shown(v), odd);
}

TEST(Notes, RenderingAgainKeepsTheScrollPosition) {
    test::qt_app();
    NotesView v;
    v.resize(300, 120);
    v.show();
    std::string notes = "Key points:\n";
    for (int i = 0; i < 60; ++i) notes += "- Point number " + std::to_string(i) + "\n";
    v.render(notes);
    test::pump();
    ASSERT_GT(v.verticalScrollBar()->maximum(), 60);
    v.verticalScrollBar()->setValue(60);
    v.render(notes + "- One more\n");
    EXPECT_EQ(v.verticalScrollBar()->value(), 60);
}

TEST(Ask, BubbleCutAndAnswerMarks) {
    EXPECT_EQ(bubble_text(std::string(700, 'a')), std::string(700, 'a'));
    EXPECT_EQ(bubble_text(std::string(1000, 'a')), std::string(700, 'a') + "…");
    EXPECT_EQ(bubble_text(std::string(695, 'a') + std::string(20, ' ') + "b"), std::string(695, 'a') + "…");
    std::string accents;
    for (int i = 0; i < 800; ++i) accents += "é";
    std::string want;
    for (int i = 0; i < 700; ++i) want += "é";
    EXPECT_EQ(bubble_text(accents), want + "…");  // characters, not bytes

    using Spans = std::vector<std::pair<std::string, bool>>;
    struct Case {
        const char* line;
        bool bullet;
        Spans spans;
    } cases[] = {
        {"Plain words", false, {{"Plain words", false}}},
        {"The **budget** is **fixed**",
         false,
         {{"The ", false}, {"budget", true}, {" is ", false}, {"fixed", true}}},
        {"An **odd mark stays", false, {{"An **odd mark stays", false}}},
        {"**a** and **b", false, {{"**a** and **b", false}}},
        {"__under__ too", false, {{"under", true}, {" too", false}}},
        {"- first", true, {{"first", false}}},
        {"* second", true, {{"second", false}}},
        {"• third", true, {{"third", false}}},
        {"12) twelfth", true, {{"twelfth", false}}},
        {"3. **bold** item", true, {{"bold", true}, {" item", false}}},
        {"123) not a bullet", false, {{"123) not a bullet", false}}},
        {"-dash", false, {{"-dash", false}}},
        {"## Heading", false, {{"Heading", false}}},
        {"####### seven", false, {{"####### seven", false}}},
    };
    for (const auto& c : cases) {
        AnswerLine got = answer_line(c.line);
        EXPECT_EQ(got.bullet, c.bullet) << c.line;
        EXPECT_EQ(got.spans, c.spans) << c.line;
    }
}

std::vector<std::string> labels(const QWidget& w) {
    std::vector<std::string> out;
    for (auto* l : w.findChildren<QLabel*>())
        if (!l->text().isEmpty()) out.push_back(l->text().toStdString());
    return out;
}
bool has_label(const QWidget& w, const std::string& text) {
    for (const auto& l : labels(w))
        if (l == text) return true;
    return false;
}

TEST(Ask, OneQuestionAtATime) {
    test::qt_app();
    QWidget host;
    std::vector<std::string> asked;
    AskView v(&host, [&](const std::string& q) { asked.push_back(q); });
    v.pack();
    host.resize(500, 400);
    host.show();
    test::pump();
    EXPECT_TRUE(has_label(v, ASK_HINT));
    v.entry()->setText("  What did she mean?  ");
    v.submit();
    ASSERT_EQ(asked, std::vector<std::string>({"What did she mean?"}));
    EXPECT_TRUE(v.waiting());
    EXPECT_FALSE(v.send_button()->isEnabled());
    EXPECT_EQ(v.send_button()->fill(), PRIMARY_OFF);
    EXPECT_EQ(v.entry()->text(), "");
    test::pump();
    EXPECT_FALSE(has_label(v, ASK_HINT));
    EXPECT_TRUE(has_label(v, THINKING));

    // While Thinking…: Enter and the pills do nothing.
    v.entry()->setText("Another");
    v.submit();
    v.ask_pill(0);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(v.entry()->text(), "Another");

    v.answered(std::string("She meant the **board** meeting."), std::nullopt);
    test::pump();
    EXPECT_FALSE(v.waiting());
    EXPECT_TRUE(v.send_button()->isEnabled());
    EXPECT_EQ(v.send_button()->fill(), PRIMARY);
    EXPECT_FALSE(has_label(v, THINKING));
    v.ask_pill(1);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "Action items");
    EXPECT_EQ(v.entry()->text(), "Another");  // a pill leaves the typed text alone
    v.answered(std::nullopt, std::nullopt);
    test::pump();
    EXPECT_TRUE(has_label(v, NO_ANSWER));
    v.ask_pill(2);
    v.answered(std::nullopt, std::string("Can't reach the Ambrel server."));
    test::pump();
    EXPECT_TRUE(has_label(v, "Can't reach the Ambrel server."));
    EXPECT_EQ(
        v.text(),
        "What did she mean?\n\nShe meant the **board** meeting.\n\nAction items\n\nWhat should I ask next?");
}

TEST(Ask, LoadShowsTheChatAndPillsThatFit) {
    test::qt_app();
    QWidget host;
    AskView v(&host, {}, "Ask anything", false,
              {"Summarize it", "Action items", "What should I follow up on?"});
    v.pack();
    host.resize(600, 400);
    host.show();
    v.load(Json::array({{{"role", "me"}, {"text", "Who owns the budget?"}, {"ts", "2026-03-03 14:20:00"}},
                        {{"role", "ai"}, {"text", "Tamsin does."}, {"ts", "2026-03-03 14:20:05"}}}));
    test::pump();
    EXPECT_EQ(v.chat().size(), 2u);
    EXPECT_EQ(v.text(), "Who owns the budget?\n\nTamsin does.");
    EXPECT_FALSE(has_label(v, "Ask anything"));
    EXPECT_EQ(v.send_button()->fill(), CARD_HI);
    v.load(Json::array());
    test::pump();
    EXPECT_TRUE(has_label(v, "Ask anything"));
    EXPECT_EQ(v.text(), "");

    auto visible = [&] {
        std::vector<bool> out;
        for (auto* p : v.pills()) out.push_back(p->isVisible());
        return out;
    };
    EXPECT_EQ(visible(), std::vector<bool>({true, true, true}));
    int first_two = v.pills()[0]->width() + 6 + v.pills()[1]->width();
    host.resize(first_two + 28 + 10, 400);  // the pack margins are 14 on each side
    test::pump();
    EXPECT_EQ(visible(), std::vector<bool>({true, true, false}));
    host.resize(60, 400);
    test::pump();
    EXPECT_EQ(visible(), std::vector<bool>({false, false, false}));
}

}  // namespace
}  // namespace ambrel::meetings
