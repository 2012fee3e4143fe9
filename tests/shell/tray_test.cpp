// The tray menu: its fixed items in order, and the meetings' own item after "Open Ambrel" when meeting
// notes are available.
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <QAction>

#include "gui/qt_app.h"

namespace ambrel {
namespace {

std::vector<std::string> labels(QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) out.push_back(a->text().toStdString());
    return out;
}

TEST(TrayMenu, FixedItemsAndTheMeetingsItem) {
    test::qt_app();
    auto nothing = [] {};
    TrayActions plain{nothing, nothing, nothing, nothing, [] { return std::string("Ctrl + Win"); }};
    Tray without(plain);
    EXPECT_EQ(labels(without.menu()),
              (std::vector<std::string>{"Open Ambrel", "Show the bar", "Move bar to bottom center", "Quit"}));
    EXPECT_EQ(without.menu().defaultAction()->text(), "Open Ambrel");

    int chosen = 0;
    TrayActions with = plain;
    with.meetings = {{"Meetings", [&] { ++chosen; }}};
    Tray tray(with);
    ASSERT_EQ(labels(tray.menu()), (std::vector<std::string>{"Open Ambrel", "Meetings", "Show the bar",
                                                             "Move bar to bottom center", "Quit"}));
    tray.menu().actions()[1]->trigger();
    EXPECT_EQ(chosen, 1);
}

}  // namespace
}  // namespace ambrel
