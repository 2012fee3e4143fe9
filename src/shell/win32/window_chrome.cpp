#include "shell/window_chrome.h"

#include <QWidget>

#include "platform/win32/win32_windows.h"

namespace ambrel {

namespace {
constexpr const char* APP_USER_MODEL_ID = "Tevrin.Ambrel";

HWND handle(QWidget* w) {
    return reinterpret_cast<HWND>(w->winId());
}
}  // namespace

void set_app_identity() {
    win32::set_app_id(APP_USER_MODEL_ID);
}

void dark_title_bar(QWidget* window) {
    if (window) win32::dark_title_bar(handle(window));
}

void bar_window_style(QWidget* bar) {
    if (bar) win32::make_layered(handle(bar));
}

}  // namespace ambrel
