#include "platform/x11/person_keys.h"

#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

#include "platform/x11/keymap.h"
#include "platform/x11/xdisplay.h"

namespace ambrel::x11 {

struct PersonKeys::Impl {
    Connection conn;
    XDevice* device = nullptr;
};

PersonKeys::PersonKeys(const std::string& name) : impl_(std::make_unique<Impl>()) {
    if (!impl_->conn.ok()) throw std::runtime_error("no display");
    Display* dpy = impl_->conn.get();
    int n = 0;
    XDeviceInfo* list = XListInputDevices(dpy, &n);
    XID id = 0;
    for (int i = 0; list && i < n; ++i)
        if (list[i].name && name == list[i].name && list[i].use == IsXExtensionKeyboard) id = list[i].id;
    if (list) XFreeDeviceList(list);
    if (!id) throw std::runtime_error("no keyboard device named " + name);
    impl_->device = XOpenDevice(dpy, id);
    if (!impl_->device) throw std::runtime_error("cannot open the keyboard device " + name);
}

PersonKeys::~PersonKeys() {
    if (impl_->device) XCloseDevice(impl_->conn.get(), impl_->device);
}

void PersonKeys::key(int vk, bool down) {
    Display* dpy = impl_->conn.get();
    KeyCode code = 0;
    for (KeySym s : keysyms_of(vk))
        if ((code = XKeysymToKeycode(dpy, s))) break;
    if (!code) throw std::runtime_error("no key for virtual key " + std::to_string(vk));
    XTestFakeDeviceKeyEvent(dpy, impl_->device, code, down ? True : False, nullptr, 0, CurrentTime);
    XSync(dpy, False);
}

}  // namespace ambrel::x11
