// The live window's body: cards in their spots, dividers, dragging a card onto another, the Layout
// menu, and the two settings written only when they change.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <cmath>

#include "core/settings.h"
#include "gui/qt_app.h"
#include "meeting_windows/meeting_cards.h"
#include "support/log_lines.h"
#include "support/tempdir.h"

namespace ambrel::meetings {
namespace {

class Cards : public ::testing::Test {
  protected:
    void SetUp() override {
        test::qt_app();
        settings = std::make_unique<Settings>(dir / "settings.json");
        settings->load();
    }
    std::unique_ptr<CardBody> make(QSize size = QSize(1180, 640)) {
        auto b = std::make_unique<CardBody>(settings.get(), [this] {
            ++saves;
            if (fail_saves) throw std::runtime_error("disk full");
            settings->save();
        });
        b->resize(size);
        b->lay_out();
        return b;
    }
    // A screen point inside a card's spot.
    QPoint in_spot(CardBody& b, int i) { return b.mapToGlobal(b.spot(i).center()); }

    test::TempDir dir;
    std::unique_ptr<Settings> settings;
    int saves = 0;
    bool fail_saves = false;
};

TEST_F(Cards, SpotsKeepTheGapsAndTheMinimums) {
    auto b = make();
    // 1148 x 608 inside the margins: the big spot takes 55 % of the width, less half the gap.
    EXPECT_EQ(b->spot(0), QRect(16, 16, 631 - 6, 608));
    EXPECT_EQ(b->spot(1).left(), 16 + 631 + 6);
    EXPECT_EQ(b->spot(1).bottom() + 1 + 12, b->spot(2).top());
    EXPECT_EQ(b->spot(2).bottom(), 640 - 16 - 1);
    EXPECT_EQ(b->card("ask")->geometry(), b->spot(0));

    // Too narrow for a saved 0.2: the big spot keeps the Advisor's 300 px.
    settings->set(SPLIT_KEY, Json::array({0.2, 0.5}));
    auto narrow = make(QSize(880, 560));
    EXPECT_EQ(narrow->split()[0], 0.2);  // the chosen share stays for a larger window
    EXPECT_DOUBLE_EQ(narrow->fitted()[0], 300.0 / 848);
    EXPECT_GE(narrow->spot(0).width() + 6, 300);
}

TEST_F(Cards, SavedArrangementIsReadAndBadOnesGiveTheDefaults) {
    settings->set(SLOTS_KEY, Json::array({"notes", "ask", "transcript"}));
    settings->set(SPLIT_KEY, Json::array({0.4, 0.7}));
    auto b = make();
    EXPECT_EQ(b->card_slots(), (Slots{"notes", "ask", "transcript"}));
    EXPECT_EQ(b->split(), (Split{0.4, 0.7}));
    EXPECT_EQ(b->card("notes")->geometry(), b->spot(0));

    settings->set(SLOTS_KEY, Json::array({"notes", "notes", "ask"}));
    settings->set(SPLIT_KEY, Json::array({0.9, 0.5}));
    auto d = make();
    EXPECT_EQ(d->card_slots(), SLOTS_DEFAULT());
    EXPECT_EQ(d->split(), SPLIT_DEFAULT);
    EXPECT_EQ(saves, 0);  // reading writes nothing
}

TEST_F(Cards, DraggingACardOntoAnotherSwapsThem) {
    auto b = make();
    b->show();
    QPoint from = in_spot(*b, 0);

    // Less than 6 px: nothing at all.
    b->press_card("ask", from);
    b->move_card(from + QPoint(3, 2));
    EXPECT_EQ(b->card("ask")->look(), MeetingCard::Look::rest);
    b->release_card();
    EXPECT_EQ(b->card_slots(), SLOTS_DEFAULT());

    // Over its own spot: moving, no target; dropped there, nothing changes.
    b->press_card("ask", from);
    b->move_card(from + QPoint(20, 0));
    EXPECT_EQ(b->card("ask")->look(), MeetingCard::Look::moving);
    EXPECT_FALSE(b->target());
    EXPECT_EQ(b->pill_text(), "");
    b->release_card();
    EXPECT_EQ(b->card_slots(), SLOTS_DEFAULT());
    EXPECT_EQ(b->card("ask")->look(), MeetingCard::Look::rest);
    EXPECT_EQ(saves, 0);

    // Onto the Notes: highlighted with the pill, then swapped and stored.
    b->press_card("ask", from);
    b->move_card(in_spot(*b, 2));
    EXPECT_EQ(b->target(), "notes");
    EXPECT_EQ(b->card("notes")->look(), MeetingCard::Look::target);
    EXPECT_EQ(b->pill_text(), "   Swap with Notes   ");
    b->move_card(in_spot(*b, 1));  // on to the Transcript: the Notes lose the highlight
    EXPECT_EQ(b->target(), "transcript");
    EXPECT_EQ(b->card("notes")->look(), MeetingCard::Look::rest);
    b->move_card(in_spot(*b, 2));
    b->release_card();
    EXPECT_EQ(b->pill_text(), "");
    EXPECT_EQ(b->card_slots(), (Slots{"notes", "transcript", "ask"}));
    EXPECT_EQ(b->card("notes")->geometry(), b->spot(0));
    EXPECT_EQ(b->card("ask")->geometry(), b->spot(2));
    EXPECT_EQ(settings->get(SLOTS_KEY), Json::array({"notes", "transcript", "ask"}));
    EXPECT_EQ(saves, 1);
}

// The pointer as Qt delivers it: pressed on a handle, moved (the handle keeps the mouse), released.
void pointer(QWidget* w, QEvent::Type type, QPoint global) {
    QPointF local = w->mapFromGlobal(global);
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, local, QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST_F(Cards, TheMouseOnAHandleAndOnADivider) {
    auto b = make();
    b->show();
    QWidget* grip = b->card("transcript")->handles()[0];
    QPoint from = grip->mapToGlobal(grip->rect().center());
    pointer(grip, QEvent::MouseButtonPress, from);
    pointer(grip, QEvent::MouseMove, in_spot(*b, 0));
    EXPECT_EQ(b->target(), "ask");
    pointer(grip, QEvent::MouseButtonRelease, in_spot(*b, 0));
    EXPECT_EQ(b->card_slots(), (Slots{"transcript", "ask", "notes"}));

    QWidget* line = b->divider(0);
    QPoint mid = line->mapToGlobal(line->rect().center());
    pointer(line, QEvent::MouseButtonPress, mid);
    pointer(line, QEvent::MouseMove, mid - QPoint(200, 0));
    pointer(line, QEvent::MouseButtonRelease, mid - QPoint(200, 0));
    EXPECT_NEAR(b->split()[0], (631.0 - 200) / 1148, 0.002);
    pointer(line, QEvent::MouseButtonDblClick, mid);
    EXPECT_DOUBLE_EQ(b->split()[0], 0.55);
    EXPECT_EQ(settings->get(SPLIT_KEY), split_value(SPLIT_DEFAULT));
}

TEST_F(Cards, DividersClampRestoreAndSave) {
    auto b = make();
    int at = 16 + 631;
    b->grab_divider(0, at + 3);  // pressed 3 px right of the line
    b->drag_divider(0, 16 + 1100);
    EXPECT_DOUBLE_EQ(b->split()[0], 1 - 340.0 / 1148);  // the right side keeps its 340 px
    EXPECT_EQ(saves, 0);                                // nothing stored while dragging
    b->release_divider(0);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(settings->get(SPLIT_KEY), split_value(b->split()));

    // On a big enough body the limit is 0.85 itself.
    auto wide = make(QSize(3000, 2000));
    wide->grab_divider(1, 16 + static_cast<int>(std::lround(1968 * 0.55)));
    wide->drag_divider(1, 1990);
    EXPECT_DOUBLE_EQ(wide->split()[1], 0.85);
    wide->release_divider(1);
    wide->reset_divider(1);
    EXPECT_DOUBLE_EQ(wide->split()[1], 0.55);
    EXPECT_EQ(settings->get(SPLIT_KEY)[1], 0.55);
}

TEST_F(Cards, ResetLayoutAndSettingsWrittenOnlyWhenChanged) {
    auto b = make();
    b->reset_layout();  // already the defaults: both written once, as the stored values were absent
    int first = saves;
    b->reset_layout();
    EXPECT_EQ(saves, first);  // unchanged: the file is not written again

    b->swap("ask", "transcript");
    EXPECT_EQ(saves, first + 1);
    b->swap("ask", "ask");
    b->swap("ask", "nothing");
    EXPECT_EQ(saves, first + 1);

    QMenu* menu = b->layout_menu(nullptr);
    auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), LAYOUT_HINT_MOVE);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[1]->text(), LAYOUT_HINT_SIZE);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), RESET_LAYOUT);
    actions[3]->trigger();
    EXPECT_EQ(b->card_slots(), SLOTS_DEFAULT());
    EXPECT_EQ(saves, first + 2);
    delete menu;

    // What the file holds is what a new window reads.
    Settings again(dir / "settings.json");
    again.load();
    EXPECT_EQ(again.get(SLOTS_KEY), slots_value(SLOTS_DEFAULT()));
    EXPECT_EQ(again.get(SPLIT_KEY), split_value(SPLIT_DEFAULT));
}

TEST_F(Cards, ASaveThatFailsIsLoggedAndTheLayoutStillApplies) {
    test::Lines logged;
    fail_saves = true;
    auto b = make();
    b->swap("ask", "notes");
    EXPECT_EQ(b->card_slots(), (Slots{"notes", "transcript", "ask"}));
    EXPECT_TRUE(logged.has("meeting layout not saved: "));
    EXPECT_NE(logged.text().find("disk full"), std::string::npos);
}

}  // namespace
}  // namespace ambrel::meetings
