// The kit's tooltip: a dark label under the widget after the pointer rested on it.
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "meeting_windows/meeting_views.h"

namespace ambrel::meetings {

namespace {
// Waits until the pointer has rested on a widget and then shows a text label below it. A Tip is a
// child of its widget and filters its events: Enter starts wait_, whose single timeout calls
// show_now, and leaving, pressing or hiding the widget calls hide. While the label is up, watch_
// keeps running check, which hides it once the pointer is outside or the widget out of view, even
// if no such event came.
constexpr int WAIT_MS = 450;
constexpr int WATCH_MS = 250;
constexpr int WRAP = 360;
constexpr int BELOW = 6;
}  // namespace

Tip::Tip(QWidget* widget, std::string text)
    : Tip(widget, std::function<std::string()>([t = std::move(text)] { return t; })) {}

Tip::Tip(QWidget* widget, std::function<std::string()> text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
    wait_.setSingleShot(true);
    wait_.setInterval(WAIT_MS);
    watch_.setInterval(WATCH_MS);
    connect(&wait_, &QTimer::timeout, this, [this] { show_now(); });
    connect(&watch_, &QTimer::timeout, this, [this] { check(); });
    widget_->installEventFilter(this);
}

Tip::~Tip() = default;

void Tip::set_text(std::string text) {
    text_ = [t = std::move(text)] { return t; };
}

QLabel* Tip::shown() const {
    return label_ && label_->isVisible() ? label_.get() : nullptr;
}

void Tip::show_now() {
    // Asked at each showing, so a text function can give a new answer every time; an empty one
    // shows nothing.
    std::string text = text_ ? text_() : std::string();
    if (text.empty()) return;
    if (!label_) {
        label_ = std::make_unique<QLabel>(nullptr,
                                          Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        label_->setAttribute(Qt::WA_ShowWithoutActivating);
        label_->setTextFormat(Qt::PlainText);
        label_->setFont(PT(9));
        label_->setStyleSheet(
            QString("QLabel { background: %1; color: white; padding: 4px 8px; border: none; }").arg(TEXT));
    }
    label_->setText(qs(text));
    // The label is reused, so the wrapping and fixed width left by an earlier long text have to be
    // undone before measuring.
    label_->setWordWrap(false);
    label_->setMinimumWidth(0);
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    label_->adjustSize();
    if (label_->width() > WRAP) {
        label_->setWordWrap(true);
        label_->setFixedWidth(WRAP);
        label_->adjustSize();
    }
    QPoint below = widget_->mapToGlobal(QPoint(widget_->width() / 2, widget_->height() + BELOW));
    int x = below.x() - label_->width() / 2;
    QScreen* screen = widget_->screen();
    int left = screen ? screen->geometry().left() : 0;
    // Centred below the widget, but not past the left edge of its screen.
    label_->move(std::max(left, x), below.y());
    label_->show();
    label_->raise();
    watch_.start();
}

void Tip::hide() {
    wait_.stop();
    watch_.stop();
    if (label_) label_->hide();
}

void Tip::check() {
    QRect bounds(widget_->mapToGlobal(QPoint(0, 0)), widget_->size());
    if (!widget_->isVisible() || !bounds.contains(QCursor::pos())) hide();
}

bool Tip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        switch (event->type()) {
            case QEvent::Enter:
                wait_.start();
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::Hide:
                hide();
                break;
            default:
                break;
        }
    }
    // The base class returns false, so the widget still handles the event itself.
    return QObject::eventFilter(watched, event);
}

}  // namespace ambrel::meetings
