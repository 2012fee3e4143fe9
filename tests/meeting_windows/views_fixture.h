// Helpers for the view kit's offscreen tests: events sent straight to widgets, pixels read back.
#pragma once

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <chrono>

#include "gui/qt_app.h"

namespace ambrel::test {

inline void pump(int ms = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (std::chrono::steady_clock::now() < end);
}

inline void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QPointF local(at);
    QPointF global(w->mapToGlobal(at));
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void double_click(QWidget* w, QPoint at) {
    mouse(w, QEvent::MouseButtonPress, at);
    mouse(w, QEvent::MouseButtonRelease, at);
    mouse(w, QEvent::MouseButtonDblClick, at);
    mouse(w, QEvent::MouseButtonRelease, at);
}

inline QImage grab(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels whose colour differs clearly from `back`.
inline int inked(const QImage& img, QColor back = Qt::white) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor c = img.pixelColor(x, y);
            if (c.alpha() > 40 && (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) +
                                       std::abs(c.blue() - back.blue()) >
                                   60))
                ++n;
        }
    return n;
}

}  // namespace ambrel::test
