/*
 * Lays out three cards in one tall spot on the left and two stacked on the right, and lets the
 * person resize and swap them. slots_ says which card sits in which spot and split_ holds the two
 * wanted shares; lay_out() turns both into geometry and must run after either changes. Dividers
 * pass their mouse events to CardBody, while card handles are watched through its event filter.
 * Layout changes are saved when a drag ends or a reset is chosen, not on every mouse move.
 */
#include "meeting_windows/meeting_cards.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "meeting_windows/meeting_views.h"

namespace ambrel::meetings {

namespace {

const std::array<std::string, 3> KEYS = {"ask", "transcript", "notes"};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A resizing line between spots, with a small rounded grip in its middle.
class Divider : public QWidget {
  public:
    // Index 0 is the upright line between left and right, which moves along x; index 1 is the
    // level line between the two right spots, which moves along y.
    Divider(CardBody* body, int index) : QWidget(body), body_(body), index_(index) {
        setCursor(index == 0 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(q(underMouse() ? DIM : EDGE)));
        QSize g = index_ == 0 ? QSize(4, 36) : QSize(36, 4);
        QRectF r((width() - g.width()) / 2.0, (height() - g.height()) / 2.0, g.width(), g.height());
        p.drawRoundedRect(r, 2, 2);
    }
    // The grip's colour depends on underMouse(), so entering and leaving each need a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) body_->grab_divider(index_, along(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) body_->drag_divider(index_, along(e));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) body_->release_divider(index_);
    }
    // The second press of a double click arrives here and not in mousePressEvent(), so it starts
    // no new drag.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) body_->reset_divider(index_);
    }

  private:
    int along(QMouseEvent* e) const {
        // Measured in the body's coordinates, because the divider moves under the pointer during a
        // drag and its own coordinates would shift with it.
        QPoint p = mapTo(body_, e->position().toPoint());
        return index_ == 0 ? p.x() : p.y();
    }
    CardBody* body_;
    int index_;
};

}  // namespace

// Does nothing without settings or when the value is already stored, so a click on a divider that
// moves nothing writes nothing. The new value is set before saving, so a failed save is logged and
// the layout still holds in memory. The save callback, when given, replaces settings->save().
void store_if_changed(Settings* settings, const std::function<void()>& save, const std::string& key,
                      const Json& value) {
    if (!settings || settings->get(key) == value) return;
    settings->set(key, value);
    try {
        if (save)
            save();
        else
            settings->save();
    } catch (const std::exception& e) {
        log("meeting layout not saved:", cut(describe_exception(e), 120));
    }
}

// The card.

MeetingCard::MeetingCard(const std::string& key, QWidget* parent) : QFrame(parent), key_(key) {
    setObjectName("card");
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* head = new QWidget(this);
    head->setFixedHeight(44);
    title_row_ = new QHBoxLayout(head);
    title_row_->setContentsMargins(14, 0, 14, 0);
    title_row_->setSpacing(8);
    auto* grip = new QLabel(head);
    grip->setPixmap(icon("grip", GRIP, 14));
    new Tip(grip, std::string("Drag to move this box"));
    auto* title = new QLabel(q(card_name(key)), head);
    title->setFont(F(13, Weight::bold));
    title->setStyleSheet(QString("color:%1;").arg(TEXT));
    title_row_->addWidget(grip);
    title_row_->addWidget(title);
    title_row_->addStretch(1);
    right_ = new QHBoxLayout;
    right_->setSpacing(8);
    title_row_->addLayout(right_);
    handles_ = {grip, title};
    for (auto* h : handles_) h->setCursor(Qt::SizeAllCursor);
    outer->addWidget(head);

    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QString("background:%1;").arg(CARD_EDGE));
    outer->addWidget(line);

    content_ = new QVBoxLayout;
    content_->setContentsMargins(6, 6, 6, 8);
    content_->setSpacing(0);
    outer->addLayout(content_, 1);
    set_look(Look::rest);
}

// Inserted at position 1, straight after the grip, so a handle added later stands to the left of
// those added earlier.
void MeetingCard::add_handle(QWidget* w) {
    title_row_->insertWidget(1, w);
    w->setCursor(Qt::SizeAllCursor);
    handles_.push_back(w);
}

// A resting card has a 1 pixel edge; the card being moved and the one it would swap with get 2
// pixels in different colours.
void MeetingCard::set_look(Look look) {
    look_ = look;
    const char* edge = look == Look::rest ? CARD_EDGE : look == Look::moving ? PRIMARY_OFF : PRIMARY;
    int width = look == Look::rest ? 1 : 2;
    setStyleSheet(QString("QFrame#card { background:%1; border:%2px solid %3; border-radius:12px; }")
                      .arg(CARD)
                      .arg(width)
                      .arg(edge));
}

// The body.

CardBody::CardBody(Settings* settings, std::function<void()> save, QWidget* parent)
    : QWidget(parent), settings_(settings), save_(std::move(save)) {
    split_ = saved_split(settings ? settings->get(SPLIT_KEY) : Json());
    slots_ = saved_slots(settings ? settings->get(SLOTS_KEY) : Json());
    // fitted_ is the split as drawn and split_ the split as wanted; lay_out() works the first out
    // from the second.
    fitted_ = split_;
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        cards_[i] = new MeetingCard(KEYS[i], this);
        for (auto* h : cards_[i]->handles()) h->installEventFilter(this);
    }
    for (int i = 0; i < 2; ++i) dividers_[i] = new Divider(this, i);
    pill_ = new QLabel(this);
    pill_->setFont(F(12, Weight::bold));
    pill_->setFixedHeight(28);
    pill_->setStyleSheet(QString("background:%1; color:white; border-radius:14px;").arg(PRIMARY));
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_->hide();
    // Has to come last, since lay_out() places the cards and dividers and also asks the pill
    // whether it is visible.
    lay_out();
}

// Gives null for an unknown key. The callers here use the result unchecked, so slots_, move_ and
// target_ must hold only keys from KEYS.
MeetingCard* CardBody::card(const std::string& key) const {
    for (auto* c : cards_)
        if (c->key() == key) return c;
    return nullptr;
}

QRect CardBody::inner() const {
    return rect().adjusted(BODY_MARGIN, BODY_MARGIN, -BODY_MARGIN, -BODY_MARGIN);
}

void CardBody::resizeEvent(QResizeEvent*) {
    lay_out();
}

void CardBody::lay_out() {
    QRect r = inner();
    double w = std::max(r.width(), 0), h = std::max(r.height(), 0);
    auto mins = minimums(slots_);
    // split_ is left alone here, so a window that is made small and then large again returns to
    // the shares the person chose.
    fitted_[0] = fit(split_[0], w, mins.left_width, mins.right_width);
    fitted_[1] = fit(split_[1], h, mins.top_height, mins.bottom_height);
    const int half = GAP / 2;
    int xs = r.x() + static_cast<int>(std::lround(w * fitted_[0]));
    int ys = r.y() + static_cast<int>(std::lround(h * fitted_[1]));
    // A QRect made from two points includes both corners, hence the -1. With xs at 500 and half at
    // 5, the left card ends at pixel 494 and the right ones start at 505, leaving 10 pixels free.
    spots_[0] = QRect(QPoint(r.x(), r.y()), QPoint(xs - half - 1, r.bottom()));
    spots_[1] = QRect(QPoint(xs + half, r.y()), QPoint(r.right(), ys - half - 1));
    spots_[2] = QRect(QPoint(xs + half, ys + half), QPoint(r.right(), r.bottom()));
    for (int i = 0; i < 3; ++i) {
        MeetingCard* c = card(slots_[i]);
        c->setGeometry(spots_[i]);
        c->raise();
    }
    dividers_[0]->setGeometry(xs - DIVIDER / 2, r.y(), DIVIDER, r.height());
    dividers_[1]->setGeometry(xs + half, ys - DIVIDER / 2, std::max(r.right() - xs - half + 1, 0), DIVIDER);
    // The cards were just raised, so the dividers go back on top of them to stay within reach of
    // the mouse, and a visible pill goes above both.
    for (auto* d : dividers_) d->raise();
    if (pill_->isVisible()) pill_->raise();
}

void CardBody::store_split() {
    store_if_changed(settings_, save_, SPLIT_KEY, split_value(split_));
}
void CardBody::store_slots() {
    store_if_changed(settings_, save_, SLOTS_KEY, slots_value(slots_));
}

// Takes card keys, not spot numbers. The screen is updated before the save, so a failing save does
// not hold up the move.
void CardBody::swap(const std::string& a, const std::string& b) {
    slots_ = swapped(slots_, a, b);
    lay_out();
    store_slots();
}

void CardBody::reset_layout() {
    slots_ = SLOTS_DEFAULT();
    split_ = SPLIT_DEFAULT;
    lay_out();
    store_slots();
    store_split();
}

QMenu* CardBody::layout_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu deletes itself when it closes, so a caller must not keep the pointer after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(F(13));
    menu->setStyleSheet(QString("QMenu { background:%1; color:%2; border:none; padding:4px 0; }"
                                "QMenu::item { padding:6px 16px; }"
                                "QMenu::item:selected { background:%3; }"
                                "QMenu::item:disabled { color:%4; }"
                                "QMenu::separator { height:1px; background:%5; margin:4px 0; }")
                            .arg(CARD, TEXT, CARD_HI, DIM, LINE));
    menu->addAction(LAYOUT_HINT_MOVE)->setEnabled(false);
    menu->addAction(LAYOUT_HINT_SIZE)->setEnabled(false);
    menu->addSeparator();
    // The body may be destroyed while the menu is still open; the guarded pointer is then null and
    // the action does nothing.
    QPointer<CardBody> self(this);
    menu->addAction(RESET_LAYOUT, menu, [self] {
        if (self) self->reset_layout();
    });
    return menu;
}

// Dividers.

void CardBody::grab_divider(int i, int pos) {
    QRect r = inner();
    int at = i == 0 ? static_cast<int>(std::lround(r.width() * fitted_[0]))
                    : static_cast<int>(std::lround(r.height() * fitted_[1]));
    grab_ = (pos - (i == 0 ? r.x() : r.y())) - at;
}

void CardBody::drag_divider(int i, int pos) {
    if (!grab_) return;
    QRect r = inner();
    double len = i == 0 ? r.width() : r.height();
    // Guards the division below when the body has no usable size.
    if (len <= 1) return;
    auto mins = minimums(slots_);
    double lo = i == 0 ? mins.left_width : mins.top_height,
           hi = i == 0 ? mins.right_width : mins.bottom_height;
    // Continuing the example of a grab offset of 3, a pointer at 513 gives (513 - 10 - 3) / 1000 =
    // 0.5.
    double f = (pos - (i == 0 ? r.x() : r.y()) - *grab_) / len;
    f = fit(f, len, lo, hi);
    // The wanted share itself is limited here, so what release_divider() stores lies within
    // SPLIT_RANGE.
    split_[i] = std::clamp(f, SPLIT_RANGE[0], SPLIT_RANGE[1]);
    lay_out();
}

void CardBody::release_divider(int) {
    // A release without a grab, such as the one that ends a double click, stores nothing.
    if (!grab_) return;
    grab_.reset();
    store_split();
}

void CardBody::reset_divider(int i) {
    // Drops any grab, so moving the mouse with the button still down after the double click cannot
    // drag the line away from its default.
    grab_.reset();
    split_[i] = SPLIT_DEFAULT[i];
    lay_out();
    store_split();
}

// Moving a card.

bool CardBody::eventFilter(QObject* watched, QEvent* e) {
    // Finds the card whose handle got the event; events from other widgets pass through untouched.
    // A left press starts a possible move and is consumed, and while move_ is set, moves and
    // releases on a handle are consumed too.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    MeetingCard* owner = nullptr;
    for (auto* c : cards_)
        if (std::find(c->handles().begin(), c->handles().end(), w) != c->handles().end()) owner = c;
    if (!owner) return false;
    if (e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton) return false;
        press_card(owner->key(), me->globalPosition().toPoint());
        return true;
    }
    if (e->type() == QEvent::MouseMove && move_) {
        move_card(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease && move_) {
        release_card();
        return true;
    }
    return false;
}

void CardBody::press_card(const std::string& key, QPoint global) {
    // Only notes the start. The card changes its look once the pointer has travelled far enough,
    // so a plain click leaves the layout as it was.
    move_ = Move{key, global, false};
}

void CardBody::move_card(QPoint global) {
    if (!move_) return;
    if (!move_->moved) {
        // The distance is the horizontal and vertical travel added together: 3 right and 2 down
        // count as 5. Once it is reached, moved stays true, so coming back near the start does not
        // cancel the drag.
        if ((global - move_->from).manhattanLength() < DRAG_START) return;
        move_->moved = true;
        card(move_->key)->set_look(MeetingCard::Look::moving);
    }
    QPoint at = mapFromGlobal(global);
    // Stays empty over a gap, outside the spots or over the card's own spot, which clears the
    // target so that a release there swaps nothing.
    std::optional<std::string> over;
    for (int i = 0; i < 3; ++i)
        if (spots_[i].contains(at) && slots_[i] != move_->key) over = slots_[i];
    set_target(over);
}

void CardBody::release_card() {
    if (!move_) return;
    Move mv = *move_;
    move_.reset();
    // The target is copied first because set_target() clears target_, along with the pill and the
    // target card's look, before the swap lays everything out again.
    auto target = target_;
    set_target(std::nullopt);
    if (!mv.moved) return;
    card(mv.key)->set_look(MeetingCard::Look::rest);
    if (target) swap(mv.key, *target);
}

std::string CardBody::pill_text() const {
    // Asks whether the pill would show inside this body, so the text is also available while the
    // body itself is not on screen.
    return pill_->isVisibleTo(const_cast<CardBody*>(this)) ? pill_->text().toStdString() : "";
}

void CardBody::set_target(std::optional<std::string> key) {
    // Mouse moves within one spot end here, so the styles and the pill are rebuilt only when the
    // target changes.
    if (key == target_) return;
    if (target_) card(*target_)->set_look(MeetingCard::Look::rest);
    target_ = key;
    if (!key) {
        pill_->hide();
        return;
    }
    MeetingCard* c = card(*key);
    c->set_look(MeetingCard::Look::target);
    pill_->setText(q("   Swap with " + card_name(*key) + "   "));
    // The pill must take its size from the new text before it is centred, as the position uses its
    // width; 14 is half the fixed height of 28.
    pill_->adjustSize();
    pill_->setFixedHeight(28);
    QRect g = c->geometry();
    pill_->move(g.center().x() - pill_->width() / 2, g.center().y() - 14);
    pill_->show();
    pill_->raise();
}

}  // namespace ambrel::meetings
