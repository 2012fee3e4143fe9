/*
 * Builds the notice in the constructor: the labels and buttons are laid out first, the height is
 * then worked out for the fixed width, and only after that is the window placed, shown and its
 * countdown started. Either button or the timer ends it through `close()`, which also schedules
 * its deletion. Each resize cuts the window's outline again and puts it back in its corner.
 */
#include "meeting_windows/meeting_prompt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/paths.h"
#include "meeting_windows/meeting_views.h"

namespace ambrel {

namespace {

constexpr int RADIUS = 12;
constexpr int MARGIN = 16;
constexpr int TOP = 14;
constexpr int BUTTON_W = 96;
constexpr int BUTTON_GAP = 8;

QPainterPath rounded(const QRectF& r) {
    QPainterPath p;
    p.addRoundedRect(r, RADIUS, RADIUS);
    return p;
}

}  // namespace

Prompt::Prompt(QWidget* root, std::string app, std::function<void(const std::string&)> on_start, int life_ms)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      app_(std::move(app)),
      on_start_(std::move(on_start)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);  // the call keeps the keyboard
    setObjectName("meeting-prompt");
    setWindowTitle("Ambrel");
    setAccessibleName("Meeting detected");
    // `root` lends only its screen, which `place()` reads later; the prompt has no parent, so it
    // is not deleted along with `root`.
    if (root) setScreen(root->screen());

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(MARGIN, TOP, MARGIN, MARGIN);
    lay->setSpacing(0);
    title_ = new QLabel(meetings::qs("Meeting detected in " + app_), this);
    title_->setFont(meetings::F(14, meetings::Weight::bold));
    title_->setStyleSheet(QString("color: %1; background: transparent;").arg(meetings::TEXT));
    title_->setWordWrap(true);
    lay->addWidget(title_);
    lay->addSpacing(4);
    auto* ask = new QLabel(PROMPT_ASK, this);
    ask->setFont(meetings::F(12));
    ask->setStyleSheet(QString("color: %1; background: transparent;").arg(meetings::MUTED));
    ask->setWordWrap(true);
    lay->addWidget(ask);
    lay->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(BUTTON_GAP);
    start_ = meetings::button(
        this, "Start",
        [this] {
            // Local copies let the callback run without touching this widget once `close()` has
            // scheduled its deletion.
            auto start = on_start_;
            auto which = app_;
            close();  // deletes this later
            if (start) start(which);
        },
        true, false, BUTTON_W);
    not_now_ = meetings::button(
        this, "Not now", [this] { close(); }, false, false, BUTTON_W);
    row->addWidget(start_);
    row->addWidget(not_now_);
    row->addStretch(1);
    lay->addLayout(row);

    setFixedWidth(PROMPT_WIDTH);
    // The labels wrap, so a long app name adds lines and the height has to be computed for this
    // exact width.
    setFixedHeight(lay->hasHeightForWidth() ? lay->totalHeightForWidth(PROMPT_WIDTH)
                                            : lay->totalSizeHint().height());
    life_.setSingleShot(true);
    life_.setInterval(life_ms);
    connect(&life_, &QTimer::timeout, this, [this] { close(); });
    place();
    show();
    life_.start();
}

QString Prompt::title() const {
    return title_->text();
}

void Prompt::place() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    QRect work = s->availableGeometry();
    // `QRect::right()` is the last pixel inside, hence the + 1: on a work area 1920 px wide
    // starting at 0, x is 1919 + 1 - 24 - 330 = 1566.
    move(work.right() + 1 - PROMPT_RIGHT - width(), work.bottom() + 1 - PROMPT_BOTTOM - height());
}

void Prompt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(meetings::BG));
    p.setPen(QPen(QColor(ACCENT), 1));
    p.setBrush(QColor(meetings::BG));
    // The half-pixel inset centres the 1 px pen on whole pixels, so the border is not cut off at
    // the widget's edge.
    p.drawPath(rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

void Prompt::resizeEvent(QResizeEvent*) {
    // Without a compositor a see-through corner shows black: the corners are cut away instead.
    setMask(QRegion(rounded(QRectF(rect())).toFillPolygon().toPolygon()));
    // The position depends on the size, so a new height must move the window to keep its bottom
    // gap.
    place();
}

}  // namespace ambrel
