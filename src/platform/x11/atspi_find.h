// Finding the window in front and the element with the keyboard focus on the accessibility bus.
// Everything here runs on the accessibility thread only.
#pragma once

#include <X11/Xlib.h>
#include <atspi/atspi.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/x11/xdisplay.h"

namespace ambrel::x11 {

// An owned reference to an accessible object.
class Obj {
  public:
    Obj() = default;
    explicit Obj(AtspiAccessible* p) : p_(p) {}  // takes the reference
    ~Obj() { reset(); }
    Obj(Obj&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Obj& operator=(Obj&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    AtspiAccessible* get() const { return p_; }
    AtspiAccessible* release() {
        auto* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) g_object_unref(p_);
        p_ = nullptr;
    }

  private:
    AtspiAccessible* p_ = nullptr;
};

// The top-level window in front, as the window manager names it.
struct Front {
    Window window = 0;
    long pid = 0;  // 0 when the window does not say
    std::string window_class;
    std::string title;
};

std::optional<Front> front_window(const Connection& x);
// Where the window in front comes from when X11 does not know it (a Wayland compositor's own
// windows): set once at start, before the first read; `window` is then the compositor's id.
void set_front_source(std::function<std::optional<Front>()> source);
// The element with the keyboard focus inside the application of that window (none when not found).
Obj focused_in(const Front& front);

// Role, states, children and identity of an element; failures give the safe answers (no children).
AtspiRole role_of(AtspiAccessible* a);
bool has_state(AtspiAccessible* a, AtspiStateType s);
bool is_password(AtspiAccessible* a);
bool is_document(AtspiRole r);
int child_count(AtspiAccessible* a);
Obj child_at(AtspiAccessible* a, int i);
// "bus name" + " " + "object path": the same element gives the same text.
std::string identity(AtspiAccessible* a);
// A text, freed; none when the call failed.
std::optional<std::string> take_text(gchar* s, GError* err);

}  // namespace ambrel::x11
