// How the desktop shows the program's own windows: its identity in the taskbar or dock, the title
// bars, and the bar as a window that never takes the focus. Windows in win32/; on Linux desktops
// the window manager draws title bars and Qt's window flags already keep the bar out of the
// taskbar and the focus.
#pragma once

class QWidget;

namespace ambrel {

// Windows: the application user model id, so that its windows group under it in the taskbar.
// Linux: the desktop entry's name, which docks and Wayland compositors group windows by.
void set_app_identity();

// A dark title bar for a top-level window (Windows; elsewhere the window manager decides).
void dark_title_bar(QWidget* window);

// The floating bar as a layered tool window that a click never activates (Windows).
void bar_window_style(QWidget* bar);

}  // namespace ambrel
