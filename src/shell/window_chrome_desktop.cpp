// Linux desktops (X11 and Wayland).
#include <QGuiApplication>

#include "shell/window_chrome.h"

namespace ambrel {

void set_app_identity() {
    // The menu entry's file name (packaging/linux/ambrel.desktop) without its ending.
    QGuiApplication::setDesktopFileName("ambrel");
}

void dark_title_bar(QWidget*) {}

void bar_window_style(QWidget*) {}

}  // namespace ambrel
