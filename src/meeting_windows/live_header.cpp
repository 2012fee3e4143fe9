/*
 * Draws the status pill and the microphone pill and keeps their state beside the widgets. Each
 * setter stores the new value, then restyles the child labels and buttons from it. set_dot() and
 * set_level() skip a repeated value, so callers may call them often, while show_status() and a
 * real change in set_on() restyle the whole pill. Clicks on the microphone pill only reach the
 * callbacks; the pill itself changes when set_on() is called.
 */
#include "meeting_windows/live_header.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "meeting_windows/meeting_views.h"

namespace ambrel::meetings {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
void colour_label(QLabel* l, const std::string& colour) {
    l->setStyleSheet(QString("color:%1; background:transparent;").arg(q(colour)));
}
}  // namespace

PillColours pill_colours(const std::string& colour) {
    // RED and AMBER must match exactly; any other status colour gets the neutral grey set, so a
    // new status needs no entry here.
    if (colour == RED) return {RED_SOFT, RED_INK, RED};
    if (colour == AMBER) return {AMBER_SOFT, AMBER, "#f79009"};
    return {CARD_HI, BODY, DIM};
}

// The status pill.

StatusPill::StatusPill(QWidget* parent) : QFrame(parent) {
    setObjectName("pill");
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(22);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 11, 0);
    row->setSpacing(0);
    dot_ = new QLabel("●", this);
    dot_->setFont(F(9));
    text_label_ = new QLabel(this);
    text_label_->setFont(F(12, Weight::bold));
    text_label_->setTextFormat(Qt::PlainText);
    timer_ = new QLabel(this);
    timer_->setFont(F(12));
    timer_->setTextFormat(Qt::PlainText);
    timer_->hide();
    // A status cut to fit shows whole under the pointer.
    new Tip(text_label_, [this] {
        // Measures the whole text_ and not the label's text, which is already elided. Empty text
        // is returned for a status that fits.
        return QFontMetrics(text_label_->font()).horizontalAdvance(q(text_)) > PILL_TEXT_MAX ? text_
                                                                                             : std::string();
    });
    row->addWidget(dot_);
    row->addSpacing(6);
    row->addWidget(text_label_);
    row->addWidget(timer_);
}

// The full text stays in text_ for text() and the tip; only the label gets the elided copy. The
// timer takes the same ink as the status, and the dot goes back to the status's own colour,
// whatever set_dot() gave it before.
void StatusPill::show_status(const std::string& text, const std::string& colour) {
    text_ = text;
    colour_ = colour;
    colours_ = pill_colours(colour);
    setStyleSheet(QString("QFrame#pill { background:%1; border-radius:11px; }").arg(q(colours_.fill)));
    QFontMetrics fm(text_label_->font());
    text_label_->setText(fm.elidedText(q(text), Qt::ElideRight, PILL_TEXT_MAX));
    colour_label(text_label_, colours_.ink);
    colour_label(timer_, colours_.ink);
    set_dot(colours_.dot);
}

void StatusPill::set_timer(const std::string& text) {
    timer_->setText(q(text));
    timer_->show();
}

void StatusPill::hide_timer() {
    timer_->hide();
}

void StatusPill::set_dot(const std::string& colour) {
    if (colour == dot_colour_) return;
    dot_colour_ = colour;
    colour_label(dot_, colour);
}

std::string StatusPill::timer() const {
    // isHidden() tells whether the timer itself was hidden, so the answer stays right while the
    // window around the pill is not on screen.
    return timer_->isHidden() ? "" : timer_->text().toStdString();
}
bool StatusPill::timer_shown() const {
    return !timer_->isHidden();
}

// The microphone pill.

MicPill::MicPill(QWidget* parent, std::function<void()> on_toggle, std::function<void(QPoint)> on_menu)
    : QFrame(parent) {
    setObjectName("mic");
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(26);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    toggle_ = new QPushButton(this);
    toggle_->setFont(F(12));
    toggle_->setFixedHeight(22);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setIconSize(QSize(14, 14));
    QObject::connect(toggle_, &QPushButton::clicked, [on_toggle] {
        if (on_toggle) on_toggle();
    });
    level_ = new QLabel(this);
    level_->setFixedSize(18, 22);
    level_->setAlignment(Qt::AlignCenter);
    chevron_ = new QPushButton(this);
    chevron_->setFixedSize(24, 20);
    chevron_->setIconSize(QSize(12, 12));
    new Tip(chevron_, std::string("Mic options"));
    new Tip(toggle_, [this] {
        return std::string(on_ ? "Mute your mic in this meeting" : "Turn your mic back on in this meeting");
    });
    chevron_->setCursor(Qt::PointingHandCursor);
    QObject::connect(chevron_, &QPushButton::clicked, [this, on_menu] {
        // The menu point is the chevron's left edge, 4 pixels under its bottom, in screen
        // coordinates: with the fixed height of 20 that is (0, 24) inside the button.
        if (on_menu) on_menu(chevron_->mapToGlobal(QPoint(0, chevron_->height() + 4)));
    });
    row->addWidget(toggle_);
    row->addWidget(level_);
    row->addWidget(chevron_);
    // Starting from the opposite state makes set_on(true) a real change, so the first call fills
    // in the style, text and icons.
    on_ = false;
    set_on(true);
}

void MicPill::set_on(bool on) {
    // lit_ is -1 until the first level is drawn, so the first call gets through even when the
    // state is the same.
    if (on == on_ && lit_ >= 0) return;
    on_ = on;
    std::string text = on ? "My mic on" : "My mic muted";
    std::string ink = on ? BODY : RED_INK;
    std::string fill = on ? BG : RED_SOFT, edge = on ? EDGE : RED_EDGE, hover = on ? CARD_HI : "#fee4e2";
    setStyleSheet(QString("QFrame#mic { background:%1; border:1px solid %2; border-radius:12px; }"
                          "QPushButton { background:transparent; border:none; border-radius:10px; color:%3;"
                          " padding:0; }"
                          "QPushButton:hover { background:%4; }")
                      .arg(q(fill), q(edge), q(ink), q(hover)));
    toggle_->setText(" " + q(text));
    toggle_->setIcon(QIcon(icon(on ? "mic" : "mic_off", ink, 14)));
    toggle_->setFixedWidth(text_width(text, 12) + 44);
    chevron_->setIcon(QIcon(icon("chevron", ink, 12)));
    level_->setVisible(on);
    // Clears the remembered level so that set_level(0) redraws even if 0 was showing. on_ has to
    // be set by now, because set_level() reads it.
    lit_ = -1;
    set_level(0);
}

void MicPill::set_level(int lit) {
    // A muted microphone shows no bars, whatever level still arrives from the capture.
    if (!on_) lit = 0;
    if (lit == lit_) return;
    lit_ = lit;
    level_->setPixmap(level_icon(lit, 14));
}

}  // namespace ambrel::meetings
