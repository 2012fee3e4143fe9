// Palette helpers, fonts, the button factories and the plain boxes of the view kit.
#include <QFontMetrics>
#include <QFrame>
#include <QScrollBar>
#include <algorithm>
#include <cctype>

#include "meeting_windows/meeting_views.h"
#include "meeting_windows/views_tools.h"

namespace ambrel::meetings {

// Holds the look of the kit: it converts strings, picks fonts and colours, and builds buttons,
// text boxes and lines as children of the parent passed in. A Button keeps its colours, border,
// radius and padding in fields, and each setter stores its value and rebuilds the whole style
// sheet in restyle, so setters can come in any order. button and icon_button call those setters,
// and set_colours takes its text colours from ink_for.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
std::string ss(const QString& s) {
    return s.toStdString();
}

bool AvatarColours::operator==(const AvatarColours& o) const {
    return std::string(fill) == o.fill && std::string(ink) == o.ink;
}

// Any first character followed only by digits picks by that number modulo 8, so "s12" gets
// AVATARS[4] and "s8" gets AVATARS[0]; other text gets the neutral pair. AVATARS needs at least
// eight entries.
AvatarColours avatar_colours(const std::string& who) {
    if (who == "me") return ME_AVATAR;
    if (who.size() < 2) return {CARD_HI, MUTED};
    unsigned n = 0;
    for (std::size_t i = 1; i < who.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(who[i]);
        if (!std::isdigit(c)) return {CARD_HI, MUTED};
        n = (n * 10 + unsigned(c - '0')) % 8;  // only the remainder matters, however long the number
    }
    return AVATARS[n];
}

namespace {
ui::Weight ui_weight(Weight w) {
    return w == Weight::bold ? ui::Weight::bold : ui::Weight::normal;
}
}  // namespace

QFont F(int size, Weight weight) {
    return ui::F(size, ui_weight(weight));
}

QFont PT(double points, Weight weight, bool italic) {
    // Scales by 4/3, as from 72 to 96 per inch, and rounds: 9 points give 12 and 11 give 15.
    QFont f = ui::F(int(points * 4.0 / 3.0 + 0.5), ui_weight(weight));
    f.setItalic(italic);
    return f;
}

std::pair<std::string, std::string> ink_for(const std::string& fill) {
    std::string hex = BG;
    // Anything but a '#' with six hex digits, such as "transparent", is judged as BG. The check
    // also keeps stoi below from throwing.
    if (fill.size() == 7 && fill[0] == '#' && std::all_of(fill.begin() + 1, fill.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        hex = fill;
    auto part = [&](int at) { return std::stoi(hex.substr(std::size_t(at), 2), nullptr, 16); };
    // Perceived brightness from 0 to 255: pure red gives about 76 and gets white ink, pure yellow
    // about 226 and gets TEXT. The second colour returned is for the disabled state.
    double lum = 0.299 * part(1) + 0.587 * part(3) + 0.114 * part(5);
    if (lum < 160) return {WHITE, EDGE};
    return {TEXT, DIM};
}

Button::Button(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // The button is reached with Tab, but a click doesn't take the focus from another widget.
    setFocusPolicy(Qt::TabFocus);
    restyle();
}

void Button::set_colours(const std::string& fill, const std::string& hover,
                         const std::optional<std::string>& text) {
    fill_ = fill;
    hover_ = hover;
    auto [ink, off] = ink_for(fill);
    // A given text colour holds only for this call; the next call without one returns to the
    // derived ink. The disabled colour is derived from the fill in either case.
    text_ = text ? *text : ink;
    disabled_ = off;
    restyle();
}

void Button::set_radius(int r) {
    radius_ = r;
    restyle();
}

void Button::set_border(const std::string& colour) {
    border_ = colour;
    restyle();
}

void Button::set_padding(int px) {
    padding_ = px;
    restyle();
}

void Button::restyle() {
    QString border = border_.empty() ? QString("none") : QString("1px solid %1").arg(qs(border_));
    // Each arg call fills the lowest numbers still open, so the calls have to follow the order %1
    // to %7.
    setStyleSheet(QString("QPushButton { background: %1; color: %2; border: %3; border-radius: %4px;"
                          " padding: 0 %5px; }"
                          "QPushButton:hover { background: %6; }"
                          "QPushButton:disabled { color: %7; }")
                      .arg(qs(fill_), qs(text_), border)
                      .arg(radius_)
                      .arg(padding_)
                      .arg(qs(hover_), qs(disabled_)));
}

Button* button(QWidget* parent, const std::string& text, std::function<void()> command, bool primary,
               bool danger, std::optional<int> width, int height) {
    auto* b = new Button(parent);
    QString t = qs(text);
    b->setText(QString(t).replace("&", "&&"));  // an ampersand is shown, not taken for a shortcut mark
    bool bold = primary || danger;
    b->setFont(F(height >= 32 ? 13 : 12, bold ? Weight::bold : Weight::normal));
    if (primary)
        b->set_colours(PRIMARY, PRIMARY_HOVER);
    else if (danger)
        b->set_colours(RED, RED_INK);
    else
        b->set_colours(CARD_HI, LINE);
    // Without a width, 8 pixels per character plus 28 are assumed, at least 64: "Cancel" gets 76,
    // "Save" 64. t still has its single ampersands here.
    b->setFixedSize(width ? *width : std::max(64, 8 * int(t.size()) + 28), height);
    // An empty command is left unconnected, since calling it would throw.
    if (command) QObject::connect(b, &QPushButton::clicked, b, [command = std::move(command)] { command(); });
    return b;
}

Button* icon_button(QWidget* parent, const std::string& kind, std::function<void()> command,
                    const std::optional<std::string>& tip, int size, const std::string& color, bool framed) {
    auto* b = new Button(parent);
    // Half the room around the 14-pixel icon, up to 8: size 24 gives 5, size 32 gives 8.
    b->set_radius(std::min(8, (size - 14) / 2));
    if (framed) {
        b->set_colours(BG, CARD_HI);
        b->set_border(EDGE);
    } else {
        b->set_colours("transparent", CARD_HI);
    }
    b->setIcon(QIcon(icon(kind, color, 14)));
    b->setIconSize(QSize(14, 14));
    b->setFixedSize(size, size);
    snug(b);
    if (tip) {
        // The button shows no text, so the tip also names it for screen readers.
        b->setAccessibleName(qs(*tip));
        new Tip(b, *tip);  // owned by the button
    }
    if (command) QObject::connect(b, &QPushButton::clicked, b, [command = std::move(command)] { command(); });
    return b;
}

void snug(Button* b) {
    b->set_padding(0);
}

int text_width(const std::string& text, int size, bool bold) {
    return QFontMetrics(F(size, bold ? Weight::bold : Weight::normal)).horizontalAdvance(qs(text));
}

QString scrollbar_style() {
    return QString(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(EDGE, DIM);
}

// With run 24, a word of 50 characters gets breaks after the 24th and the 48th. run must be above
// 0, as the reserve divides by it.
QString breakable(const QString& text, int run) {
    QString out;
    out.reserve(text.size() + text.size() / run);
    int n = 0;
    for (QChar c : text) {
        out += c;
        n = c.isSpace() ? 0 : n + 1;
        if (n >= run) {
            out += QChar(0x200B);
            n = 0;
        }
    }
    return out;
}

QTextEdit* textbox(QWidget* parent, int size) {
    auto* t = new QTextEdit(parent);
    t->setReadOnly(true);
    t->setTextInteractionFlags(Qt::TextSelectableByMouse);
    t->setFrameShape(QFrame::NoFrame);
    t->setLineWrapMode(QTextEdit::WidgetWidth);
    t->setFont(F(size));
    t->setMinimumHeight(40);
    t->viewport()->setAutoFillBackground(false);
    t->setStyleSheet(QString("QTextEdit { background: transparent; color: %1; border: none; }").arg(TEXT) +
                     scrollbar_style());
    return t;
}

QFrame* hline(QWidget* parent, const std::string& color) {
    auto* f = new QFrame(parent);
    f->setFixedHeight(1);
    f->setFrameShape(QFrame::NoFrame);
    f->setStyleSheet(QString("QFrame { background: %1; border: none; }").arg(qs(color)));
    return f;
}

}  // namespace ambrel::meetings
