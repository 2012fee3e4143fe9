// One Xlib connection per service, each used by one thread at a time; errors never end the process.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace ambrel::x11 {

class Connection {
public:
    // Opens $DISPLAY; ok() is false when there is none.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return dpy_ != nullptr && !dead_->load(); }
    Display* get() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }
    Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }
    std::string atom_name(Atom a) const;

private:
    Display* dpy_ = nullptr;
    std::shared_ptr<std::atomic<bool>> dead_ = std::make_shared<std::atomic<bool>>(false);
};

// Protocol errors since the last call on this thread (0 when none); clears the record.
int take_error();

}  // namespace ambrel::x11
