// Palette rules, buttons, icons and circular marks.
#include <gtest/gtest.h>

#include <QIcon>

#include "meeting_windows/meeting_views.h"
#include "views_fixture.h"

namespace ambrel::meetings {
namespace {

TEST(ViewKit, AvatarColoursFollowTheSpeakersNumber) {
    struct Case {
        const char* who;
        AvatarColours want;
    } cases[] = {
        {"me", ME_AVATAR},
        {"s0", AVATARS[0]},
        {"s3", AVATARS[3]},
        {"s11", AVATARS[3]},
        {"s99999999999999999999", AVATARS[7]},  // 10^20 - 1 is 7 mod 8
        {"guest", {CARD_HI, MUTED}},
        {"s", {CARD_HI, MUTED}},
        {"s3a", {CARD_HI, MUTED}},
        {"", {CARD_HI, MUTED}},
    };
    for (const auto& c : cases) EXPECT_EQ(avatar_colours(c.who), c.want) << c.who;
}

TEST(ViewKit, TextColourFollowsTheFillsBrightness) {
    struct Case {
        const char* fill;
        const char* text;
        const char* disabled;
    } cases[] = {
        {PRIMARY, WHITE, EDGE},     {RED, WHITE, EDGE},     {CARD_HI, TEXT, DIM},
        {"#000000", WHITE, EDGE},   {"#a0a0a0", TEXT, DIM}, {"#9f9f9f", WHITE, EDGE},  // 160 is the edge
        {"transparent", TEXT, DIM}, {"#fff", TEXT, DIM},    {"#gggggg", TEXT, DIM},
    };
    for (const auto& c : cases) {
        auto [text, disabled] = ink_for(c.fill);
        EXPECT_EQ(text, c.text) << c.fill;
        EXPECT_EQ(disabled, c.disabled) << c.fill;
    }
}

TEST(ViewKit, ButtonsTakeTheirSizeAndRecolourTheirText) {
    test::qt_app();
    QWidget parent;
    int clicks = 0;
    Button* end = button(
        &parent, "End meeting", [&] { ++clicks; }, false, true, std::nullopt, 30);
    EXPECT_EQ(end->width(), 8 * 11 + 28);
    EXPECT_EQ(end->height(), 30);
    EXPECT_EQ(end->font().pixelSize(), 12);  // below 32 px high
    EXPECT_EQ(end->text_colour(), WHITE);
    end->click();
    EXPECT_EQ(clicks, 1);
    // Turned into a grey Close without a text colour: the text becomes dark.
    end->set_colours(CARD_HI, LINE);
    EXPECT_EQ(end->text_colour(), TEXT);
    end->set_colours(CARD_HI, LINE, std::string(RED_INK));
    EXPECT_EQ(end->text_colour(), RED_INK);

    EXPECT_EQ(button(&parent, "OK", {})->width(), 64);
    EXPECT_EQ(button(&parent, "OK", {}, true, false, 90)->width(), 90);
    EXPECT_EQ(button(&parent, "OK", {}, true)->text_colour(), WHITE);
    EXPECT_EQ(button(&parent, "OK", {})->font().pixelSize(), 13);
}

TEST(ViewKit, IconButtonIsSquareAroundItsIcon) {
    test::qt_app();
    QWidget parent;
    Button* b = icon_button(&parent, "copy", {}, std::string("Copy the transcript"));
    EXPECT_EQ(b->size(), QSize(30, 30));
    EXPECT_EQ(b->iconSize(), QSize(14, 14));
    EXPECT_EQ(b->radius(), 8);
    EXPECT_EQ(b->accessibleName(), "Copy the transcript");
    EXPECT_EQ(icon_button(&parent, "copy", {}, std::nullopt, 20)->radius(), 3);
    EXPECT_NE(b->styleSheet().indexOf("padding: 0 0px"), -1);  // snug
    EXPECT_NE(b->styleSheet().indexOf(EDGE), -1);              // framed
    EXPECT_EQ(icon_button(&parent, "copy", {}, std::nullopt, 30, MUTED, false)->styleSheet().indexOf(EDGE),
              -1);
}

TEST(ViewKit, EveryIconDrawsInsideItsSquare) {
    test::qt_app();
    for (const auto& kind : ICON_KINDS()) {
        QImage img = draw_icon(kind, TEXT, 28);
        ASSERT_EQ(img.size(), QSize(28, 28)) << kind;
        int ink = 0, edge = 0;
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 28; ++x) {
                int a = qAlpha(img.pixel(x, y));
                if (a > 60) ++ink;
                if (a > 60 && (x == 0 || y == 0 || x == 27 || y == 27)) ++edge;
            }
        EXPECT_GT(ink, 20) << kind;
        EXPECT_LT(ink, 28 * 28 * 3 / 4) << kind;
        EXPECT_EQ(edge, 0) << kind << " touches its border";
    }
    EXPECT_EQ(test::inked(draw_icon("no such icon", TEXT, 20), QColor(0, 0, 0, 0)), 0);
    // mic_off differs from mic by its stroke.
    EXPECT_NE(draw_icon("mic", TEXT, 28), draw_icon("mic_off", TEXT, 28));
    QPixmap pm = icon("check", GREEN, 16);
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), QSize(16, 16));
    EXPECT_EQ(pm.width(), 32);
}

TEST(ViewKit, LevelIconLightsTheFirstBars) {
    test::qt_app();
    auto green_columns = [](const QPixmap& pm) {
        QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        std::vector<bool> lit(3, false);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                QColor c = img.pixelColor(x, y);
                if (c.alpha() > 200 && c.green() > 120 && c.red() < 60)
                    lit[std::size_t(std::min(2, x * 3 / img.width()))] = true;
            }
        return lit;
    };
    EXPECT_EQ(green_columns(level_icon(0)), std::vector<bool>({false, false, false}));
    EXPECT_EQ(green_columns(level_icon(2)), std::vector<bool>({true, true, false}));
    EXPECT_EQ(green_columns(level_icon(3)), std::vector<bool>({true, true, true}));
}

TEST(ViewKit, MarksHaveTheirSizes) {
    test::qt_app();
    QPixmap c = circle("P", AVATARS[0].fill, AVATARS[0].ink, 20, 8);
    EXPECT_EQ(c.deviceIndependentSize().toSize(), QSize(28, 20));
    QImage img = c.toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(img.pixel(img.width() - 1, img.height() / 2)), 0);  // the gap is clear
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);                               // a disc, not a square
    EXPECT_GT(qAlpha(img.pixel(10, 10)), 200);
    EXPECT_EQ(advisor_mark(18).deviceIndependentSize().toSize(), QSize(18, 18));
    std::vector<Person> three(3, Person{"A", AVATARS[1].fill, AVATARS[1].ink});
    EXPECT_EQ(stack_image(three).deviceIndependentSize().toSize(), QSize(26 + 20 * 2, 26));
    EXPECT_EQ(stack_image({}).deviceIndependentSize().toSize(), QSize(1, 1));
}

TEST(ViewKit, TextWidthGrowsWithTextAndBoldness) {
    test::qt_app();
    EXPECT_EQ(text_width(""), 0);
    EXPECT_GT(text_width("End meeting", 12, true), text_width("End", 12, true));
    EXPECT_GE(text_width("End meeting", 13, true), text_width("End meeting", 13, false));
    QWidget parent;
    QFrame* rule = hline(&parent);
    EXPECT_EQ(rule->maximumHeight(), 1);
    QTextEdit* box = textbox(&parent);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_GE(box->minimumHeight(), 40);
}

}  // namespace
}  // namespace ambrel::meetings
