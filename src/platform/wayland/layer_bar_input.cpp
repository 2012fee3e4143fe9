/*
 * Turns what the compositor announces into the bar's state. Plain C callbacks get their LayerBar
 * or Output back from the listener's user pointer and hand the values on. open() connects and
 * binds the globals; afterwards the owner calls dispatch(), which runs queued callbacks without
 * blocking. Output events fill in the boxes used for placement and end in a flush(). Pointer
 * events reach the BarPointerEvents callbacks only between an enter on the bar's own surface and
 * the matching leave, a span that pointer_on_ marks.
 */
#include <linux/input-event-codes.h>
#include <poll.h>

#include <algorithm>

#include "platform/wayland/layer_bar_impl.h"

namespace ambrel::wayland::layer {

namespace {

void reg_global(void* d, wl_registry*, std::uint32_t name, const char* iface, std::uint32_t version) {
    static_cast<LayerBar*>(d)->on_global(name, iface, version);
}
void reg_remove(void* d, wl_registry*, std::uint32_t name) {
    static_cast<LayerBar*>(d)->on_global_remove(name);
}
const wl_registry_listener REGISTRY = {reg_global, reg_remove};

void out_geometry(void* d, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                  std::int32_t, const char*, const char*, std::int32_t) {
    auto* o = static_cast<Output*>(d);
    // Once xdg-output has spoken, its position stands and this one is ignored.
    if (!o->logical) o->box.x = x, o->box.y = y;
}
void out_mode(void* d, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
    auto* o = static_cast<Output*>(d);
    // An output may list several modes; only the current one says how large the picture is.
    if (flags & WL_OUTPUT_MODE_CURRENT) o->mode_w = w, o->mode_h = h;
}
void out_done(void* d, wl_output*) {
    auto* o = static_cast<Output*>(d);
    // Mode and scale arrive as separate events, so the size is worked out only when the batch
    // ends: 3840x2160 at scale 2 becomes 1920x1080.
    if (!o->logical)
        o->box.w = o->mode_w / std::max(1, o->scale), o->box.h = o->mode_h / std::max(1, o->scale);
    o->owner->output_changed();
}
void out_scale(void* d, wl_output*, std::int32_t s) {
    static_cast<Output*>(d)->scale = s;
}
void out_text(void*, wl_output*, const char*) {}
const wl_output_listener OUTPUT = {out_geometry, out_mode, out_done, out_scale, out_text, out_text};

void xdg_position(void* d, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* o = static_cast<Output*>(d);
    // Either xdg event sets this, and from then on out_geometry() and out_done() leave the box
    // alone.
    o->logical = true;
    o->box.x = x, o->box.y = y;
}
void xdg_size(void* d, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
    auto* o = static_cast<Output*>(d);
    o->logical = true;
    o->box.w = w, o->box.h = h;
}
// From version 3 of xdg-output, wl_output's done event takes the place of this one. Both lead to
// output_changed(), so a new box is acted on either way.
void xdg_done(void* d, zxdg_output_v1*) {
    static_cast<Output*>(d)->owner->output_changed();
}
void xdg_text(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XDG_OUTPUT = {xdg_position, xdg_size, xdg_done, xdg_text, xdg_text};

void seat_caps(void* d, wl_seat*, std::uint32_t caps) {
    static_cast<LayerBar*>(d)->on_seat(caps);
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT = {seat_caps, seat_name};

void ptr_enter(void* d, wl_pointer*, std::uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
    static_cast<LayerBar*>(d)->on_enter(serial, s, wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void ptr_leave(void* d, wl_pointer*, std::uint32_t, wl_surface* s) {
    static_cast<LayerBar*>(d)->on_leave(s);
}
void ptr_motion(void* d, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    static_cast<LayerBar*>(d)->on_motion(wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void ptr_button(void* d, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                std::uint32_t state) {
    static_cast<LayerBar*>(d)->on_button(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
}
void ptr_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void ptr_frame(void*, wl_pointer*) {}
void ptr_axis_source(void*, wl_pointer*, std::uint32_t) {}
void ptr_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void ptr_axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
// The null entry is for an event newer than version 4. The seat is bound at 4 at most and its
// pointer inherits that, so the entry is not called; raising the limit in on_global() calls for a
// handler here first.
const wl_pointer_listener POINTER = {ptr_enter, ptr_leave,       ptr_motion,    ptr_button,        ptr_axis,
                                     ptr_frame, ptr_axis_source, ptr_axis_stop, ptr_axis_discrete, nullptr};

// The accelerated deltas are passed on; the last two arguments, the unaccelerated ones, are
// dropped.
void rel_motion(void* d, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t, wl_fixed_t dx, wl_fixed_t dy,
                wl_fixed_t, wl_fixed_t) {
    static_cast<LayerBar*>(d)->on_relative(wl_fixed_to_double(dx), wl_fixed_to_double(dy));
}
const zwp_relative_pointer_v1_listener RELATIVE = {rel_motion};

}  // namespace

// Each handle is checked because open() may have stopped at any stage. Objects go before the
// managers they came from, the cursor surface before the theme that owns its buffer, and the
// connection last, since destroying a proxy needs it.
LayerBar::~LayerBar() {
    drop_surface();
    for (auto& b : buffers_) drop_buffer(b);
    if (cursor_surface_) wl_surface_destroy(cursor_surface_);
    if (cursor_theme_) wl_cursor_theme_destroy(cursor_theme_);
    if (relative_) zwp_relative_pointer_v1_destroy(relative_);
    if (relative_manager_) zwp_relative_pointer_manager_v1_destroy(relative_manager_);
    if (pointer_) wl_pointer_destroy(pointer_);
    if (seat_) wl_seat_destroy(seat_);
    for (auto& o : outputs_) {
        if (o->xdg) zxdg_output_v1_destroy(o->xdg);
        if (o->wl) wl_output_destroy(o->wl);
    }
    if (xdg_outputs_) zxdg_output_manager_v1_destroy(xdg_outputs_);
    if (shell_) zwlr_layer_shell_v1_destroy(shell_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
}

// On failure, whatever was already bound is left to the destructor. `why` must come in empty,
// because leftover text would be read as a failure.
bool LayerBar::open(std::string& why) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        why = "the compositor cannot be reached";
        return false;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY, this);
    // The first roundtrip brings the list of globals, which on_global() binds; the second brings
    // the first events of those new objects, such as output sizes and seat capabilities.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
        why = "the compositor closed the connection";
        return false;
    }
    if (!shell_)
        why = "no layer-shell (zwlr_layer_shell_v1)";
    else if (!compositor_ || wl_proxy_get_version(reinterpret_cast<wl_proxy*>(compositor_)) < 4)
        why = "no wl_compositor of version 4";
    else if (!shm_)
        why = "no shared memory (wl_shm)";
    if (!why.empty()) return false;
    // Needs shm_ and compositor_, so it follows the checks. A missing cursor theme does not make
    // open() fail.
    load_cursor();
    return true;
}

void LayerBar::on_global(std::uint32_t name, const char* iface, std::uint32_t version) {
    std::string i = iface ? iface : "";
    // Binding above the offered version is a protocol error, and binding above `most` could bring
    // events the listener tables have no handler for. An output offered at 4 is bound at 2.
    auto bind = [&](const wl_interface* w, std::uint32_t most) {
        return wl_registry_bind(registry_, name, w, std::min(version, most));
    };
    if (i == wl_compositor_interface.name && !compositor_) {
        compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (i == wl_shm_interface.name && !shm_) {
        shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (i == zwlr_layer_shell_v1_interface.name && !shell_) {
        shell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (i == zxdg_output_manager_v1_interface.name && !xdg_outputs_) {
        xdg_outputs_ = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
        // Globals come in no fixed order: outputs that were announced before the manager get their
        // xdg object here, later ones when they are bound.
        for (auto& o : outputs_)
            if (!o->xdg) {
                o->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_outputs_, o->wl);
                zxdg_output_v1_add_listener(o->xdg, &XDG_OUTPUT, o.get());
            }
    } else if (i == zwp_relative_pointer_manager_v1_interface.name && !relative_manager_) {
        relative_manager_ = static_cast<zwp_relative_pointer_manager_v1*>(
            bind(&zwp_relative_pointer_manager_v1_interface, 1));
    } else if (i == wl_seat_interface.name && !seat_) {
        seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 4));
        wl_seat_add_listener(seat_, &SEAT, this);
    } else if (i == wl_output_interface.name) {
        auto o = std::make_unique<Output>();
        o->owner = this;
        o->name = name;
        o->wl = static_cast<wl_output*>(bind(&wl_output_interface, 2));
        // The listener keeps this raw pointer. The Output lives on the heap, so its address holds
        // when outputs_ grows.
        wl_output_add_listener(o->wl, &OUTPUT, o.get());
        if (xdg_outputs_) {
            o->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_outputs_, o->wl);
            zxdg_output_v1_add_listener(o->xdg, &XDG_OUTPUT, o.get());
        }
        outputs_.push_back(std::move(o));
    }
}

void LayerBar::on_global_remove(std::uint32_t name) {
    auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](auto& o) { return o->name == name; });
    if (it == outputs_.end()) return;
    // The surface goes while its output still exists; flush() below then runs with the output
    // already off the list.
    if ((*it)->wl == surface_output_) drop_surface();
    if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
    wl_output_destroy((*it)->wl);
    outputs_.erase(it);
    flush();
}

void LayerBar::on_seat(std::uint32_t caps) {
    bool has = caps & WL_SEAT_CAPABILITY_POINTER;
    if (has && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &POINTER, this);
        // At start-up the whole list of globals is in before the first capabilities arrive, so the
        // manager's place in that list does not matter.
        if (relative_manager_) {
            relative_ = zwp_relative_pointer_manager_v1_get_relative_pointer(relative_manager_, pointer_);
            zwp_relative_pointer_v1_add_listener(relative_, &RELATIVE, this);
        }
    } else if (!has && pointer_) {
        // A destroyed pointer sends no leave event, so the leave is reported here and the held
        // buttons are forgotten.
        if (pointer_on_ && events_.leave) events_.leave();
        pointer_on_ = false;
        held_ = 0;
        if (relative_) zwp_relative_pointer_v1_destroy(relative_);
        relative_ = nullptr;
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
    }
}

// Every early return leaves cursor_surface_ null, and on_enter() then sets no cursor. The image's
// buffer belongs to the theme, which therefore stays loaded as long as the surface.
void LayerBar::load_cursor() {
    cursor_theme_ = wl_cursor_theme_load(nullptr, CURSOR_SIZE, shm_);
    if (!cursor_theme_) return;
    wl_cursor* c = wl_cursor_theme_get_cursor(cursor_theme_, "left_ptr");
    if (!c) c = wl_cursor_theme_get_cursor(cursor_theme_, "default");
    if (!c || c->image_count == 0) return;
    wl_cursor_image* img = c->images[0];
    wl_buffer* b = wl_cursor_image_get_buffer(img);
    if (!b) return;
    cursor_surface_ = wl_compositor_create_surface(compositor_);
    wl_surface_attach(cursor_surface_, b, 0, 0);
    wl_surface_damage(cursor_surface_, 0, 0, int(img->width), int(img->height));
    wl_surface_commit(cursor_surface_);
    cursor_hx_ = int(img->hotspot_x), cursor_hy_ = int(img->hotspot_y);
}

void LayerBar::on_enter(std::uint32_t serial, wl_surface* s, double x, double y) {
    if (!s || s != surface_) return;
    pointer_on_ = true;
    // The cursor image is undefined after each enter until the client sets one, and the request
    // must carry this enter's serial.
    if (cursor_surface_) wl_pointer_set_cursor(pointer_, serial, cursor_surface_, cursor_hx_, cursor_hy_);
    if (events_.enter) events_.enter(x, y);
}

void LayerBar::on_leave(wl_surface* s) {
    // A null surface means ours was destroyed before the event was delivered; that still counts as
    // leaving.
    if (!pointer_on_ || (s && s != surface_)) return;
    pointer_on_ = false;
    held_ = 0;
    if (events_.leave) events_.leave();
}

void LayerBar::on_motion(double x, double y) {
    if (pointer_on_ && events_.motion) events_.motion(x, y);
}

// Deltas are reported only while a button is held; on_motion() reports positions with or without
// one.
void LayerBar::on_relative(double dx, double dy) {
    if (pointer_on_ && held_ > 0 && events_.moved_by) events_.moved_by(dx, dy);
}

void LayerBar::on_button(std::uint32_t button, bool down) {
    if (!pointer_on_) return;
    // A release may come without a counted press, for example after on_leave() set the count to 0.
    // Without the floor it would fall to -1, the next press would bring it only to 0, and
    // on_relative() would stay silent during that drag.
    held_ = std::max(0, held_ + (down ? 1 : -1));
    if (!events_.button) return;
    BarButton b = button == BTN_LEFT    ? BarButton::left
                  : button == BTN_RIGHT ? BarButton::right
                                        : BarButton::other;
    events_.button(b, down);
}

// Keeps the order of outputs_ and includes outputs with no size yet, so an index from layer_spot()
// fits both lists.
std::vector<OutputBox> LayerBar::boxes() const {
    std::vector<OutputBox> out;
    for (auto& o : outputs_) out.push_back(o->box);
    return out;
}

// With no surface on a known output, the first output's scale stands in, or 1 when there are none.
int LayerBar::scale() const {
    for (auto& o : outputs_)
        if (o->wl == surface_output_) return std::max(1, o->scale);
    return outputs_.empty() ? 1 : std::max(1, outputs_.front()->scale);
}

void LayerBar::dispatch() {
    if (!ok()) return;
    // prepare_read refuses while events are still queued, so they are handled first. Once it
    // succeeds, it must be paired with either read_events or cancel_read.
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return;
    wl_display_flush(display_);
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) return;
    } else {
        wl_display_cancel_read(display_);
    }
    // Reading only queues the events; this runs their handlers, and the flush after it sends the
    // requests those handlers made.
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
}

}  // namespace ambrel::wayland::layer
