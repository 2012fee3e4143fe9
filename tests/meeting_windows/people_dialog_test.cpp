// Chips, avatars, the tooltip and the input dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "meeting_windows/meeting_views.h"
#include "views_fixture.h"

namespace ambrel::meetings {
namespace {

TEST(People, SixPeopleShowFourCirclesAndTheCountOfTheRest) {
    test::qt_app();
    Avatars a;
    a.show(
        {{"s1", "Tamsin"}, {"me", "Priya"}, {"s2", "Speaker 2"}, {"s10", "Bo"}, {"s3", "Al"}, {"s4", "Cy"}});
    EXPECT_EQ(a.letters(), std::vector<std::string>({"P", "T", "2", "A", "+2"}));
    EXPECT_EQ(a.tip_text(), "Priya, Tamsin, Speaker 2, Al, Cy, Bo");
    EXPECT_EQ(a.size(), QSize(26 + 20 * 4, 26));
    a.show({{"me", "Priya"}, {"s1", "Tamsin"}});
    EXPECT_EQ(a.letters(), std::vector<std::string>({"P", "T"}));
    a.show({});
    EXPECT_EQ(a.size(), QSize(1, 1));
    EXPECT_EQ(a.tip_text(), "");
}

TEST(People, ChipsShowNamesAsTypedAndRebuildOnlyOnChange) {
    test::qt_app();
    Chips c;
    c.show({{"s2", "<b>Bold</b>"}, {"me", "Priya"}, {"s1", std::string(2000, 'x')}});
    EXPECT_EQ(c.shown(), std::vector<std::string>({"Priya", std::string(2000, 'x'), "<b>Bold</b>"}));
    auto names = c.findChildren<QLabel*>();
    bool found = false;
    for (auto* l : names) {
        if (l->text() == "<b>Bold</b>") {
            found = true;
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
        EXPECT_LE(l->sizeHint().width(), 240);  // the long name is cut
    }
    EXPECT_TRUE(found);
    QObject* first = c.findChildren<QFrame*>().value(0);
    c.show({{"s2", "<b>Bold</b>"}, {"me", "Priya"}, {"s1", std::string(2000, 'x')}});
    EXPECT_EQ(c.findChildren<QFrame*>().value(0), first);
}

TEST(People, ChipsWrapOntoMoreRowsWhenNarrow) {
    test::qt_app();
    Chips c;
    std::map<std::string, std::string> many;
    for (int i = 1; i <= 9; ++i) many["s" + std::to_string(i)] = "Participant number " + std::to_string(i);
    c.show(many);
    int one_row = c.heightForWidth(5000);
    EXPECT_GT(one_row, 0);
    EXPECT_GT(c.heightForWidth(300), 2 * one_row);  // wrapped, never wider than it is given
    c.resize(300, c.heightForWidth(300));
    c.QWidget::show();  // laid out when shown
    for (QFrame* chip : c.findChildren<QFrame*>("chip")) EXPECT_LE(chip->geometry().right(), 300);
    c.show({});
    EXPECT_EQ(c.heightForWidth(300), 0);
}

TEST(People, TipShowsComputedTextAndHidesWhenEmptyOrLeft) {
    test::qt_app();
    QWidget w;
    w.resize(80, 30);
    w.show();
    std::string text = "Copy the notes";
    auto* tip = new Tip(&w, std::function<std::string()>([&] { return text; }));
    tip->show_now();
    ASSERT_NE(tip->shown(), nullptr);
    EXPECT_EQ(tip->shown()->text(), "Copy the notes");
    EXPECT_EQ(tip->shown()->textFormat(), Qt::PlainText);
    EXPECT_GE(tip->shown()->y(), w.mapToGlobal(QPoint(0, w.height())).y() + 6);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
    EXPECT_EQ(tip->shown(), nullptr);
    text.clear();
    tip->show_now();
    EXPECT_EQ(tip->shown(), nullptr);
    text = std::string(600, 'w') + " end";
    tip->show_now();
    ASSERT_NE(tip->shown(), nullptr);
    EXPECT_LE(tip->shown()->width(), 360);
}

// Answers the next modal dialog by typing `text` (or cancelling).
void answer_dialog(std::optional<std::string> text, std::string* prompt = nullptr,
                   std::string* value = nullptr) {
    QTimer::singleShot(0, [=] {
        QWidget* d = QApplication::activeModalWidget();
        ASSERT_NE(d, nullptr);
        auto* entry = d->findChild<QLineEdit*>();
        ASSERT_NE(entry, nullptr);
        if (value) *value = entry->selectedText().toStdString();
        if (prompt)
            for (auto* l : d->findChildren<QLabel*>()) *prompt = l->text().toStdString();
        if (!text) {
            QMetaObject::invokeMethod(d, "reject");
            return;
        }
        entry->setText(QString::fromStdString(*text));
        QMetaObject::invokeMethod(d, "accept");
    });
}

TEST(Dialog, AskTextTrimsAndCancelGivesNothing) {
    test::qt_app();
    std::string value;
    answer_dialog(std::string("  Planning review  "), nullptr, &value);
    EXPECT_EQ(ask_text("Rename meeting", "Title for this meeting", "Weekly"), "Planning review");
    EXPECT_EQ(value, "Weekly");  // the given value, selected
    answer_dialog(std::nullopt);
    EXPECT_EQ(ask_text("Rename meeting", "Title for this meeting", "Weekly"), "");
    answer_dialog(std::nullopt);
    EXPECT_EQ(input_box("t", "p", "v"), std::nullopt);

    EXPECT_EQ(name_prompt("Priya", "me"), "Your name in this meeting");
    EXPECT_EQ(name_prompt("Speaker 2", "s2"), "Who is Speaker 2?");
    std::string prompt;
    answer_dialog(std::string("Tamsin"), &prompt);
    EXPECT_EQ(ask_name(nullptr, "<b>Speaker 2</b>", "s2"), "Tamsin");
    EXPECT_EQ(prompt, "Who is <b>Speaker 2</b>?");  // shown as typed
    answer_dialog(std::string("Bo"), &prompt);
    EXPECT_EQ(ask_name(nullptr, std::string(2000, 'x'), "s3"), "Bo");
    EXPECT_LT(prompt.size(), 400u);  // a long name is cut in the prompt
}

}  // namespace
}  // namespace ambrel::meetings
