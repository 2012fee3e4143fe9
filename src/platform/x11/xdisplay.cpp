#include "platform/x11/xdisplay.h"

#include <mutex>

namespace ambrel::x11 {

namespace {

thread_local int last_error = 0;

// Another program's window may vanish mid-request; that is a failed call, not the end of us.
int on_error(Display*, XErrorEvent* e) {
    last_error = e->error_code;
    return 0;
}

int on_io_error(Display*) { return 0; }

void on_io_exit(Display*, void* data) { static_cast<std::atomic<bool>*>(data)->store(true); }

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(on_error);
        XSetIOErrorHandler(on_io_error);
    });
}

}  // namespace

int take_error() {
    int e = last_error;
    last_error = 0;
    return e;
}

Connection::Connection() {
    init_once();
    dpy_ = XOpenDisplay(nullptr);
    // The flag outlives nothing it points into: it is owned here and released after XCloseDisplay.
    if (dpy_) XSetIOErrorExitHandler(dpy_, on_io_exit, dead_.get());
}

Connection::~Connection() {
    if (dpy_ && !dead_->load()) XCloseDisplay(dpy_);
}

std::string Connection::atom_name(Atom a) const {
    if (a == None) return "";
    char* n = XGetAtomName(dpy_, a);
    if (!n) return "";
    std::string out(n);
    XFree(n);
    return out;
}

}  // namespace ambrel::x11
