#include "platform/x11/xprops.h"

namespace ambrel::x11 {

namespace {

// The property's data when it has the format asked for; freed by the caller through XFree.
unsigned char* read_prop(Display* dpy, Window w, Atom prop, Atom type, long units, int want_format,
                         unsigned long& n) {
    Atom actual;
    int format;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    n = 0;
    if (XGetWindowProperty(dpy, w, prop, 0, units, False, type, &actual, &format, &n, &after, &data) ==
            Success &&
        data && format == want_format)
        return data;
    if (data) XFree(data);
    n = 0;
    return nullptr;
}

}  // namespace

std::vector<long> long_prop(Display* dpy, Window w, Atom prop, Atom type, long units) {
    unsigned long n = 0;
    unsigned char* data = read_prop(dpy, w, prop, type, units, 32, n);
    std::vector<long> out;
    if (!data) return out;
    auto* l = reinterpret_cast<long*>(data);
    out.assign(l, l + n);
    XFree(data);
    return out;
}

std::string text_prop(Display* dpy, Window w, Atom prop, Atom type, long units) {
    unsigned long n = 0;
    unsigned char* data = read_prop(dpy, w, prop, type, units, 8, n);
    std::string out;
    if (!data) return out;
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
}

}  // namespace ambrel::x11
