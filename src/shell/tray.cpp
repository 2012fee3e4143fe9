#include "shell/tray.h"

#include <QPainter>
#include <QPainterPath>

#include "core/log.h"
#include "core/paths.h"

namespace ambrel {

namespace {

// The bar's microphone glyph, drawn around (cx, cy) at `scale` (1.0 is the bar's own size).
void draw_mic(QPainter& p, double cx, double cy, double scale) {
    p.save();
    p.translate(cx, cy);
    p.scale(scale, scale);
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(-3.2, -9.0, 6.4, 11.5), 3.2, 3.2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath cup;
    cup.moveTo(-6.0, -1.5);
    cup.cubicTo(-6.0, 7.0, 6.0, 7.0, 6.0, -1.5);
    p.drawPath(cup);
    p.drawLine(QPointF(0, 4.9), QPointF(0, 8.5));
    p.drawLine(QPointF(-3.5, 8.5), QPointF(3.5, 8.5));
    p.restore();
}

}  // namespace

QImage tray_image() {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(ACCENT));
    p.drawEllipse(QRectF(4, 4, 56, 56));
    draw_mic(p, 32, 32, 1.6);
    return img;
}

std::string tray_tooltip(const std::string& keys) { return std::string(APP_NAME) + " - hold " + keys + " to talk"; }

Tray::Tray(TrayActions actions) : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    QAction* open = menu_->addAction("Open Ambrel", [this] { actions_.open(); });
    menu_->setDefaultAction(open);
    menu_->addAction("Show the bar", [this] { actions_.show_bar(); });
    menu_->addAction("Move bar to bottom center", [this] { actions_.reset_bar(); });
    menu_->addAction("Quit", [this] { actions_.quit(); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log("no tray on this desktop; Ambrel runs without its icon");
        return;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(tray_image())));
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) actions_.open();
    });
    set_tooltip();
    icon_->show();
}

Tray::~Tray() = default;

bool Tray::shown() const { return icon_ && icon_->isVisible(); }

void Tray::set_tooltip() {
    if (icon_) icon_->setToolTip(QString::fromStdString(tray_tooltip(actions_.keys())));
}

void Tray::hide() {
    if (icon_) icon_->hide();
}

}  // namespace ambrel
