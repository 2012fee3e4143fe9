// Reading a window's properties. `units` is the most that is read, in Xlib's measure of 32-bit units.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace ambrel::x11 {

// The items of a 32-bit property (Xlib hands them as long); none when it is unset, of another type
// or of another format.
std::vector<long> long_prop(Display* dpy, Window w, Atom prop, Atom type, long units);
// An 8-bit property as bytes; empty in the same cases.
std::string text_prop(Display* dpy, Window w, Atom prop, Atom type, long units);

}  // namespace ambrel::x11
