#include "meetings/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ambrel::meetings::test {

struct TitledWindow::Impl {
    Display* dpy = nullptr;
    Window w = 0;
};

TitledWindow::TitledWindow(const std::string& title, long pid) : impl_(std::make_unique<Impl>()) {
    impl_->dpy = XOpenDisplay(nullptr);
    if (!impl_->dpy) return;
    Display* d = impl_->dpy;
    impl_->w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
    XChangeProperty(d, impl_->w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    int(title.size()));
    if (pid != 0) {
        unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(d, impl_->w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XMapWindow(d, impl_->w);
    XFlush(d);
}

TitledWindow::~TitledWindow() {
    if (!impl_->dpy) return;
    XDestroyWindow(impl_->dpy, impl_->w);
    XCloseDisplay(impl_->dpy);
}

bool TitledWindow::ok() const {
    return impl_->dpy != nullptr;
}

}  // namespace ambrel::meetings::test
