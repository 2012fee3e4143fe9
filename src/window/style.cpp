#include "window/style.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ambrel::ui {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
std::string ss(const QString& s) {
    return s.toStdString();
}

namespace {

QString first_family(std::initializer_list<const char*> names) {
    const QStringList have = QFontDatabase::families();
    for (const char* n : names)
        if (have.contains(QString(n))) return QString(n);
    return QString("Sans Serif");
}

}  // namespace

QString font_family() {
    static const QString f = first_family({"Segoe UI", "DejaVu Sans", "Liberation Sans", "Noto Sans"});
    return f;
}

QString semi_family() {
    static const QString f = [] {
        if (QFontDatabase::families().contains("Segoe UI Semibold")) return QString("Segoe UI Semibold");
        return font_family();
    }();
    return f;
}

QFont F(int size, Weight weight) {
    QFont f(weight == Weight::bold ? semi_family() : font_family());
    f.setPixelSize(size);
    // Without the real semibold face, the nearest weight of the fallback family.
    if (weight == Weight::bold && semi_family() == font_family()) f.setWeight(QFont::DemiBold);
    return f;
}

void BTN(QPushButton* b, Kind kind, int size) {
    const char* fill = CARD_HI;
    const char* hover = LINE;
    const char* text = TEXT;
    const char* disabled = DIM;
    bool bold = false;
    switch (kind) {
        case Kind::primary:
            fill = PRIMARY, hover = PRIMARY_HOVER, text = "#ffffff", disabled = EDGE, bold = true;
            break;
        case Kind::danger:
            fill = RED, hover = "#b42318", text = "#ffffff", disabled = EDGE, bold = true;
            break;
        case Kind::quiet:
            break;
        case Kind::soft_danger:
            fill = CARD_HI, hover = "#fee4e2", text = "#b42318";
            break;
        case Kind::link:
            fill = "transparent", hover = CARD_HI, text = LINK;
            break;
    }
    b->setFont(F(size, bold ? Weight::bold : Weight::normal));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QString("QPushButton { background: %1; color: %3; border: none; border-radius: 8px;"
                             " padding: 0 12px; }"
                             "QPushButton:hover { background: %2; }"
                             "QPushButton:disabled { color: %4; }")
                         .arg(fill, hover, text, disabled));
}

void ENTRY(QLineEdit* e, int height) {
    e->setFont(F(13));
    e->setFixedHeight(height);
    e->setStyleSheet(
        QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                " padding: 0 10px; selection-background-color: %4; selection-color: %2; }")
            .arg(BG_MAIN, TEXT, EDGE, SEL));
    QPalette p = e->palette();
    p.setColor(QPalette::PlaceholderText, QColor(DIM));
    e->setPalette(p);
}

void set_colour(QLabel* l, const char* colour) {
    l->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(colour));
}

namespace {

// Watches the widget's events, owned by it; the events still reach the widget.
class ClickFilter : public QObject {
  public:
    ClickFilter(QWidget* target, std::function<void()> fn) : QObject(target), fn_(std::move(fn)) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && fn_) fn_();
        return false;
    }

  private:
    std::function<void()> fn_;
};

}  // namespace

void on_click(QWidget* target, std::function<void()> fn) {
    new ClickFilter(target, std::move(fn));  // the widget owns it
}

QLabel* label(const QString& text, const QFont& font, const char* colour, QWidget* parent, int wrap) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    set_colour(l, colour);
    if (wrap > 0) {
        l->setWordWrap(true);
        l->setMaximumWidth(wrap);
    }
    return l;
}

QFrame* card(QWidget* parent, int radius) {
    auto* f = new QFrame(parent);
    f->setObjectName("card");
    f->setStyleSheet(QString("QFrame#card { background: %1; border: 1px solid %2; border-radius: %3px; }")
                         .arg(CARD, LINE)
                         .arg(radius));
    return f;
}

QVBoxLayout* page_column(QWidget* page) {
    page->setStyleSheet("background: transparent;");
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return col;
}

QString unbroken_hyphens(QString text) {
    static const QRegularExpression joined("(\\w)-(\\w)");
    return text.replace(joined, "\\1\u2011\\2");
}

void header(QVBoxLayout* page, const QString& title, const QString& sub) {
    page->addWidget(label(title, F(22, Weight::bold), TEXT));
    page->addSpacing(4);
    QLabel* line = label(unbroken_hyphens(sub), F(13), MUTED, nullptr, 660);
    line->setAlignment(Qt::AlignLeft);
    page->addWidget(line);
    page->addSpacing(20);
}

QLabel* card_title(const QString& text, QWidget* parent) {
    return label(text, F(14, Weight::bold), TEXT, parent);
}

QWidget* divider(QWidget* parent, int padx) {
    auto* holder = new QWidget(parent);
    auto* lay = new QHBoxLayout(holder);
    lay->setContentsMargins(padx, 0, padx, 0);
    auto* line = new QFrame(holder);
    line->setFixedHeight(1);
    line->setStyleSheet(QString("background: %1; border: none;").arg(LINE));
    lay->addWidget(line);
    return holder;
}

SettingRow setting_row(QVBoxLayout* card_layout, const QString& text, const QString& sub, bool first) {
    if (!first) card_layout->addWidget(divider());
    SettingRow r;
    r.row = new QWidget();
    auto* lay = new QHBoxLayout(r.row);
    lay->setContentsMargins(20, first ? 14 : 0, 20, 14);
    auto* left = new QVBoxLayout();
    left->setSpacing(2);
    r.label = label(text, F(14), TEXT);
    r.sub = label(sub, F(12), MUTED);
    r.sub->setAlignment(Qt::AlignLeft);
    left->addWidget(r.label, 0, Qt::AlignLeft);
    left->addWidget(r.sub);
    lay->addLayout(left, 1);
    lay->addSpacing(16);
    auto* right = new QHBoxLayout();
    lay->addLayout(right);
    r.controls = right;
    card_layout->addWidget(r.row);
    return r;
}

QString fit(const QString& text, int room, int size, Weight weight) {
    QFontMetrics fm(F(size, weight));
    if (fm.horizontalAdvance(text) <= room) return text;
    QString t = text;
    const QString dots = QString::fromUtf8("\u2026");
    while (!t.isEmpty() && fm.horizontalAdvance(t + dots) > room) t.chop(1);
    while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
    return t + dots;
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    return {42, 24};
}

void Switch::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}
void Switch::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    bool on = isChecked();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(on ? "#ddd6fe" : LINE));
    QRectF track(0, 0, width(), height());
    p.drawRoundedRect(track, height() / 2.0, height() / 2.0);
    // The knob is coloured, never white, so it stays visible on a white card.
    const char* knob = on ? (hover_ ? PRIMARY_HOVER : PRIMARY) : (hover_ ? MUTED : DIM);
    p.setBrush(QColor(knob));
    double d = height() - 6;
    double x = on ? width() - d - 3 : 3;
    p.drawEllipse(QRectF(x, 3, d, d));
}

}  // namespace ambrel::ui
