#include "platform/wayland/wl_keys.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/x11/keymap.h"
#include "virtual-keyboard-client.h"

namespace ambrel::wayland {

namespace {

constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;  // wl_keyboard's keymap format
constexpr std::uint32_t EVDEV_OFFSET = 8;          // xkb keycodes are evdev codes + 8

std::uint32_t millis() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The keymap text in a sealed memory file, as the protocol passes it.
int keymap_file(const std::string& text) {
    int fd = memfd_create("ambrel-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t size = text.size() + 1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return -1;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return -1;
    }
    std::memcpy(p, text.c_str(), size);
    munmap(p, size);
    return fd;
}

}  // namespace

WlKeySender::WlKeySender() {
    if (!conn_.ok()) return;
    manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        conn_.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    seat_ = static_cast<wl_seat*>(conn_.bind(&wl_seat_interface, 1));
    if (!manager_ || !seat_) return;
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // A plain US layout of our own: the keys are named by what they are, whatever the person's.
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_ ? xkb_keymap_new_from_names(xkb_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!keymap_) {
        log("keys: no keymap could be made for the virtual keyboard");
        return;
    }
    state_ = xkb_state_new(keymap_);
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string km = text ? text : "";
    free(text);
    int fd = keymap_file(km);
    if (fd < 0) return;
    auto* kb = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    zwp_virtual_keyboard_v1_keymap(kb, KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(km.size() + 1));
    close(fd);
    if (!conn_.roundtrip()) {
        log("keys: the compositor refused the virtual keyboard");
        return;
    }
    keyboard_ = kb;
}

WlKeySender::~WlKeySender() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    if (seat_) wl_seat_destroy(seat_);
    if (conn_.get()) wl_display_flush(conn_.get());
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
}

std::uint32_t WlKeySender::keycode_of(int vk) const {
    for (auto sym : x11::keysyms_of(vk)) {
        xkb_keycode_t lo = xkb_keymap_min_keycode(keymap_), hi = xkb_keymap_max_keycode(keymap_);
        for (xkb_keycode_t k = lo; k <= hi; ++k) {
            const xkb_keysym_t* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(keymap_, k, 0, 0, &syms);
            for (int i = 0; i < n; ++i)
                if (syms[i] == static_cast<xkb_keysym_t>(sym)) return k;
        }
    }
    return 0;
}

// The compositor gives the program in front this keyboard's keymap when its keys start coming
// after another keyboard's; a key sent at once can be read with the old map, or lost. So the
// first key after a pause goes after a bare modifiers update and a short wait.
void WlKeySender::settle() {
    auto now = std::chrono::steady_clock::now();
    bool idle = !typed_ || std::chrono::duration<double>(now - last_).count() > KEYMAP_IDLE_SECS;
    if (!idle) return;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    conn_.roundtrip();
    std::this_thread::sleep_for(std::chrono::milliseconds(KEYMAP_SETTLE_MS));
}

void WlKeySender::key(int vk, bool down) {
    std::lock_guard g(lock_);
    if (!available() || !conn_.ok()) throw std::runtime_error("no virtual keyboard to send keys with");
    std::uint32_t code = keycode_of(vk);
    if (!code) throw std::runtime_error("no key for virtual key " + std::to_string(vk));
    settle();
    zwp_virtual_keyboard_v1_key(keyboard_, millis(), code - EVDEV_OFFSET, down ? 1 : 0);
    // A virtual keyboard's modifiers are what it says they are: say so after each key.
    xkb_state_update_key(state_, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    // While a key of ours is held (the Ctrl of Ctrl+V) the next ones follow at once: the whole
    // chord reaches the compositor together, and no key of the person's other keyboard (the talk
    // key still going up) can land between them and make the program read it with that
    // keyboard's modifiers. Once all are up, a roundtrip makes a refusal show here.
    if (down)
        held_.insert(code);
    else
        held_.erase(code);
    bool sent = held_.empty() ? conn_.roundtrip() : wl_display_flush(conn_.get()) >= 0;
    if (!sent) throw std::runtime_error("the key could not be sent");
    typed_ = true;
    last_ = std::chrono::steady_clock::now();
}

}  // namespace ambrel::wayland
