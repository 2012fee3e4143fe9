#include "shell/tray.h"

#include "bar/paint.h"
#include "core/log.h"
#include "core/paths.h"

namespace ambrel {

std::string tray_tooltip(const std::string& keys) { return std::string(APP_NAME) + " - hold " + keys + " to talk"; }

Tray::Tray(TrayActions actions) : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    QAction* open = menu_->addAction("Open Ambrel", [this] { actions_.open(); });
    menu_->setDefaultAction(open);
    for (auto& [label, run] : actions_.meetings) menu_->addAction(QString::fromStdString(label), run);
    menu_->addAction("Show the bar", [this] { actions_.show_bar(); });
    menu_->addAction("Move bar to bottom center", [this] { actions_.reset_bar(); });
    menu_->addAction("Quit", [this] { actions_.quit(); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log("no tray on this desktop; Ambrel runs without its icon");
        return;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(tray_image(ACCENT))));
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
