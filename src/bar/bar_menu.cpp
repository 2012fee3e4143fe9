// The bar's menus: the main menu and the microphone menu, and the popup that shows them.
#include "bar/bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "bar/imaging.h"
#include "core/settings.h"
#include "core/text.h"

namespace ambrel {

namespace {

constexpr int MENU_ITEM_H = 34, MENU_ITEM_W = 220, MENU_SIDE = 6, MENU_GAP = 1;
// How far inside its picture the bar's drawing (shadow included) begins, and the gap to the menu.
constexpr int INK_INSET = 8, MENU_CLEAR = 4;

}  // namespace

void Bar::open_menu_at(BarPoint mouse) {
    if (hidden_until_ != 0) return;
    open_main_menu(mouse);
}

void Bar::open_main_menu(BarPoint at) {
    // deleteLater() leaves the old popup alive until control is back in the event loop, so code of
    // it that is still running can finish.
    if (menu_) menu_->deleteLater();
    menu_ = new BarMenu();
    // The actions capture the bar, and the microphone item also copies `at`; place_menu() shifts
    // its own copy, so both menus start from the same point.
    menu_->set_items({
        {"Hide for 1 hour", [this] { hide_for(3600); }},
        {"Move bar to bottom center", [this] { reset_position(); }},
        {"Settings", [this] { d_.callbacks.show_window("Settings"); }},
        {"Microphone  \u203a", [this, at] { open_mic_menu(at); }},
        {"History", [this] { d_.callbacks.show_window("History"); }},
        {"Paste last transcript", [this] { d_.callbacks.paste_last(); }},
    });
    place_menu(at);
}

// On a surface the desktop keeps above every window the menu, a window, would be drawn under the
// bar: there it opens clear of the bar, above it where there is room, else below.
void Bar::place_menu(BarPoint at) {
    Area a = d_.desktop.work_area_at(int(at.x), int(at.y));
    if (on_surface()) {
        // Example: with pos_.y = 800 and the six-item menu, 221 pixels high, `above` is 800 + 8 -
        // 4 - 221 = 583 and `below` is 800 + 128 - 8 + 4 = 924. The menu goes to 583 unless the
        // area's top lies lower than that.
        int above = pos_.y + INK_INSET - MENU_CLEAR - menu_->height();
        int below = pos_.y + IH - INK_INSET + MENU_CLEAR;
        at.y = above >= a.top ? above : below;
        // Centres the menu on the mouse and holds the left edge; BarMenu::place() holds the right
        // and bottom edges.
        at.x = std::max(double(a.left), at.x - menu_->width() / 2.0);
    }
    menu_->place(at, a);
    menu_->show();
    menu_->activateWindow();
}

// Label 0 is the system default and label i + 1 belongs to mics[i]; open_mic_menu() relies on that
// order. The full name is compared and the cut is for display, so two devices of one name both get
// the mark, and a chosen one that is not listed leaves every label unmarked.
std::vector<std::string> mic_menu_labels(const std::string& chosen,
                                         const std::vector<std::pair<int, std::string>>& mics) {
    std::vector<std::string> labels;
    labels.push_back(chosen.empty() ? "\u25cf  System default" : "    System default");
    for (const auto& [index, name] : mics)
        labels.push_back((name == chosen ? "\u25cf  " : "    ") + first_chars(name, 34));
    return labels;
}

void Bar::open_mic_menu(BarPoint at) {
    if (menu_) menu_->deleteLater();
    std::string chosen = d_.settings ? d_.settings->get_string("mic") : "";
    auto mics = d_.callbacks.list_mics();
    auto labels = mic_menu_labels(chosen, mics);
    std::vector<MenuItem> items;
    items.push_back({labels[0], [this] { d_.callbacks.pick_mic(""); }});
    for (std::size_t i = 0; i < mics.size(); ++i) {
        // Copied into the action, since `mics` is gone by the time an item is clicked.
        std::string name = mics[i].second;
        items.push_back({labels[i + 1], [this, name] { d_.callbacks.pick_mic(name); }});
    }
    menu_ = new BarMenu();
    menu_->set_items(items);
    place_menu(at);
}

// The menu.

BarMenu::BarMenu() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(MENU_SIDE, MENU_SIDE, MENU_SIDE, MENU_SIDE);
    lay->setSpacing(MENU_GAP);
}

// Call it once per menu: it adds buttons without removing earlier ones, while their indexes point
// into the replaced items_.
void BarMenu::set_items(const std::vector<MenuItem>& items) {
    items_ = items;
    QFont font(ui_family());
    font.setPixelSize(13);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto* b = new QPushButton(QString::fromStdString(items_[i].label), this);
        b->setFlat(true);
        b->setFont(font);
        b->setFixedSize(MENU_ITEM_W, MENU_ITEM_H);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QString("QPushButton { background: transparent; color: #ffffff; border: none;"
                                 " border-radius: 6px; text-align: left; padding-left: 10px; }"
                                 "QPushButton:hover { background: %1; }")
                             .arg(bar_colour::MENU_HOVER));
        connect(b, &QPushButton::clicked, this, [this, i] { choose(i); });
        layout()->addWidget(b);
    }
    int n = int(items_.size());
    // Six items give 220 + 12 = 232 wide and 6 * 34 + 5 * 1 + 12 = 221 high. The size must stand
    // before place_menu() reads it and before rect() is used for the mask.
    setFixedSize(MENU_ITEM_W + 2 * MENU_SIDE, n * MENU_ITEM_H + (n - 1) * MENU_GAP + 2 * MENU_SIDE);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void BarMenu::place(BarPoint at, const Area& a) {
    int x = std::min(int(at.x), a.right - width());
    int y = std::min(int(at.y), a.bottom - height());
    move(x, y);
}

std::vector<std::string> BarMenu::labels() const {
    std::vector<std::string> out;
    for (const auto& item : items_) out.push_back(item.label);
    return out;
}

void BarMenu::choose(std::size_t index) {
    if (index >= items_.size()) return;
    // A copy, because the timer runs it after close() has given the menu up for deletion.
    auto run = items_[index].run;
    close();
    // After the click has unwound: the item may open another menu.
    QTimer::singleShot(0, [run] {
        if (run) run();
    });
}

void BarMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), colour(bar_colour::MENU_BG));
}

}  // namespace ambrel
