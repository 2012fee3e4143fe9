#include "platform/x11/x11_keys.h"

#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <string>

#include "platform/x11/keymap.h"

namespace ambrel::x11 {

X11KeySender::X11KeySender() {
    if (!conn_.ok()) return;
    int ev, err, major, minor;
    xtest_ = XTestQueryExtension(conn_.get(), &ev, &err, &major, &minor);
}

bool X11KeySender::available() const { return conn_.ok() && xtest_; }

void X11KeySender::key(int vk, bool down) {
    std::lock_guard g(lock_);
    if (!available()) throw std::runtime_error("no display to send keys to");
    KeyCode code = 0;
    for (KeySym sym : keysyms_of(vk)) {
        code = XKeysymToKeycode(conn_.get(), sym);
        if (code) break;
    }
    if (!code) throw std::runtime_error("no key for virtual key " + std::to_string(vk));
    take_error();
    XTestFakeKeyEvent(conn_.get(), code, down ? True : False, CurrentTime);
    XSync(conn_.get(), False);
    if (take_error() || !conn_.ok()) throw std::runtime_error("the key could not be sent");
}

}  // namespace ambrel::x11
