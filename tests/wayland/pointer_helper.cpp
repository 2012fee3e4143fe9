// A pointer for the tests, through the compositor's virtual-pointer protocol (a headless sway has
// no mouse of its own). Reads lines from stdin: "move X Y" (desktop pixels), "press left|right",
// "release left|right"; prints "ready" once the compositor has the pointer.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "wlr-virtual-pointer-client.h"

namespace {

// Turns text commands into virtual pointer events, so that another process can script the mouse.
// The registry callback stores the seat and the manager in these globals during the first
// roundtrip, and main needs the manager before it can create the pointer. After that each
// recognised line becomes one request and a frame, followed by a roundtrip, until the input ends.
wl_seat* g_seat = nullptr;
zwlr_virtual_pointer_manager_v1* g_manager = nullptr;

void on_global(void*, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t) {
    if (std::strcmp(iface, wl_seat_interface.name) == 0 && !g_seat)
        g_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    else if (std::strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void on_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY = {on_global, on_remove};

}  // namespace

int main(int argc, char** argv) {
    // The size counts only when both numbers are given. It is the range that absolute positions
    // are measured against: with 1280, x = 640 is halfway across.
    std::uint32_t width = argc > 2 ? std::uint32_t(std::stoul(argv[1])) : 1280;
    std::uint32_t height = argc > 2 ? std::uint32_t(std::stoul(argv[2])) : 800;
    wl_display* d = wl_display_connect(nullptr);
    if (!d) {
        std::cerr << "no compositor\n";
        return 1;
    }
    wl_registry* r = wl_display_get_registry(d);
    wl_registry_add_listener(r, &REGISTRY, nullptr);
    // The globals are announced during this roundtrip; before it g_manager is still null.
    wl_display_roundtrip(d);
    if (!g_manager) {
        std::cerr << "no virtual-pointer protocol\n";
        return 1;
    }
    zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, g_seat);
    wl_display_roundtrip(d);
    // The flush of endl matters, since a parent reading through a pipe would otherwise not see the
    // line.
    std::cout << "ready" << std::endl;
    std::uint32_t t = 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what, which;
        in >> what;
        // Event times are in milliseconds and move on by 10 for every line, even an ignored one.
        t += 10;
        if (what == "move") {
            std::uint32_t x = 0, y = 0;
            in >> x >> y;
            zwlr_virtual_pointer_v1_motion_absolute(p, t, x, y, width, height);
        } else if (what == "press" || what == "release") {
            in >> which;
            // Any word other than "right" means the left button.
            zwlr_virtual_pointer_v1_button(
                p, t, which == "right" ? BTN_RIGHT : BTN_LEFT,
                what == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        } else {
            continue;
        }
        // The frame marks the end of one group of pointer events, so the compositor can act on
        // them together.
        zwlr_virtual_pointer_v1_frame(p);
        if (wl_display_roundtrip(d) < 0) return 1;
    }
    zwlr_virtual_pointer_v1_destroy(p);
    wl_display_roundtrip(d);
    wl_display_disconnect(d);
    return 0;
}
