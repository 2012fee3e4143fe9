#include "platform/wayland/layer_bar.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/log.h"
#include "platform/wayland/layer_frames.h"
#include "relative-pointer-client.h"
#include "xdg-output-client.h"
// The protocol names an argument "namespace", which C++ keeps for itself.
#define namespace layer_namespace
#include "wlr-layer-shell-client.h"
#undef namespace

namespace ambrel::wayland {

namespace {

constexpr std::size_t BUFFERS = 3;      // one on screen, one the compositor may still read, one to draw
constexpr double FRAME_WAIT_MAX = 0.5;  // a frame callback older than this is not waited for
constexpr int CURSOR_SIZE = 24;
constexpr const char* NAMESPACE = "ambrel-bar";

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class LayerBar;

struct Output {
    LayerBar* owner = nullptr;
    std::uint32_t name = 0;
    wl_output* wl = nullptr;
    zxdg_output_v1* xdg = nullptr;
    OutputBox box;
    int mode_w = 0, mode_h = 0, scale = 1;
    bool logical = false;  // the box came from xdg-output
};

struct Buffer {
    LayerBar* owner = nullptr;
    std::size_t index = 0;
    wl_buffer* wl = nullptr;
    void* data = nullptr;
    std::size_t bytes = 0;
};

class LayerBar final : public BarSurface {
  public:
    explicit LayerBar(BarPointerEvents events) : events_(std::move(events)), slots_(BUFFERS) {
        buffers_.reserve(BUFFERS);
    }
    ~LayerBar() override;
    bool open(std::string& why);

    void show(const std::uint32_t* pixels, int w, int h, int stride, int scale,
              const std::vector<BarBox>& input) override;
    void move(int x, int y) override;
    void hide() override;
    int scale() const override;
    int fd() const override { return display_ ? wl_display_get_fd(display_) : -1; }
    void dispatch() override;
    bool ok() const override { return display_ && wl_display_get_error(display_) == 0; }

    // For the listeners.
    void on_global(std::uint32_t name, const char* iface, std::uint32_t version);
    void on_global_remove(std::uint32_t name);
    void on_seat(std::uint32_t caps);
    void on_configure(zwlr_layer_surface_v1* layer, std::uint32_t serial);
    void on_closed(zwlr_layer_surface_v1* layer);
    void on_frame_done();
    void on_release(std::size_t index);
    void on_enter(std::uint32_t serial, wl_surface* s, double x, double y);
    void on_leave(wl_surface* s);
    void on_motion(double x, double y);
    void on_button(std::uint32_t button, bool down);
    void on_relative(double dx, double dy);
    void output_changed() { flush(); }

  private:
    void flush();
    void make_surface(const LayerSpot& spot, wl_output* out);
    void drop_surface();
    bool make_buffer(Buffer& b, int w, int h);
    void drop_buffer(Buffer& b);
    std::vector<OutputBox> boxes() const;
    void load_cursor();

    BarPointerEvents events_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* shell_ = nullptr;
    zxdg_output_manager_v1* xdg_outputs_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    zwp_relative_pointer_manager_v1* relative_manager_ = nullptr;
    zwp_relative_pointer_v1* relative_ = nullptr;
    int held_ = 0;  // buttons down on the surface
    std::vector<std::unique_ptr<Output>> outputs_;

    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wl_output* surface_output_ = nullptr;
    bool configured_ = false;
    LayerSpot spot_;
    int size_w_ = 0, size_h_ = 0;  // the surface's size as last asked, desktop pixels
    std::vector<BarBox> sent_input_;
    bool input_sent_ = false;
    wl_callback* frame_ = nullptr;
    double frame_asked_ = 0;

    BufferSlots slots_;
    bool buffer_failed_ = false;  // said once, until a buffer is made again
    std::vector<Buffer> buffers_;
    std::vector<std::uint32_t> next_, front_;  // the picture wanted, and the one on screen
    int next_w_ = 0, next_h_ = 0, next_scale_ = 1, front_w_ = 0, front_h_ = 0;
    std::vector<BarBox> input_;
    bool shown_ = false;
    int x_ = 0, y_ = 0;

    bool pointer_on_ = false;
    wl_cursor_theme* cursor_theme_ = nullptr;
    wl_surface* cursor_surface_ = nullptr;
    int cursor_hx_ = 0, cursor_hy_ = 0;
};

// Listeners.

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
    if (!o->logical) o->box.x = x, o->box.y = y;
}
void out_mode(void* d, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
    auto* o = static_cast<Output*>(d);
    if (flags & WL_OUTPUT_MODE_CURRENT) o->mode_w = w, o->mode_h = h;
}
void out_done(void* d, wl_output*) {
    auto* o = static_cast<Output*>(d);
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
    o->logical = true;
    o->box.x = x, o->box.y = y;
}
void xdg_size(void* d, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
    auto* o = static_cast<Output*>(d);
    o->logical = true;
    o->box.w = w, o->box.h = h;
}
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
const wl_pointer_listener POINTER = {ptr_enter, ptr_leave,       ptr_motion,    ptr_button,        ptr_axis,
                                     ptr_frame, ptr_axis_source, ptr_axis_stop, ptr_axis_discrete, nullptr};

void layer_configure(void* d, zwlr_layer_surface_v1* l, std::uint32_t serial, std::uint32_t, std::uint32_t) {
    static_cast<LayerBar*>(d)->on_configure(l, serial);
}
void layer_closed(void* d, zwlr_layer_surface_v1* l) {
    static_cast<LayerBar*>(d)->on_closed(l);
}
void rel_motion(void* d, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t, wl_fixed_t dx, wl_fixed_t dy,
                wl_fixed_t, wl_fixed_t) {
    static_cast<LayerBar*>(d)->on_relative(wl_fixed_to_double(dx), wl_fixed_to_double(dy));
}
const zwp_relative_pointer_v1_listener RELATIVE = {rel_motion};

const zwlr_layer_surface_v1_listener LAYER = {layer_configure, layer_closed};

void frame_done(void* d, wl_callback*, std::uint32_t) {
    static_cast<LayerBar*>(d)->on_frame_done();
}
const wl_callback_listener FRAME = {frame_done};

void buffer_release(void* d, wl_buffer*) {
    auto* b = static_cast<Buffer*>(d);
    b->owner->on_release(b->index);
}
const wl_buffer_listener BUFFER = {buffer_release};

// LayerBar.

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

bool LayerBar::open(std::string& why) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        why = "the compositor cannot be reached";
        return false;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY, this);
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
    load_cursor();
    return true;
}

void LayerBar::on_global(std::uint32_t name, const char* iface, std::uint32_t version) {
    std::string i = iface ? iface : "";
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
        if (relative_manager_) {
            relative_ = zwp_relative_pointer_manager_v1_get_relative_pointer(relative_manager_, pointer_);
            zwp_relative_pointer_v1_add_listener(relative_, &RELATIVE, this);
        }
    } else if (!has && pointer_) {
        if (pointer_on_ && events_.leave) events_.leave();
        pointer_on_ = false;
        held_ = 0;
        if (relative_) zwp_relative_pointer_v1_destroy(relative_);
        relative_ = nullptr;
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
    }
}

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
    if (cursor_surface_) wl_pointer_set_cursor(pointer_, serial, cursor_surface_, cursor_hx_, cursor_hy_);
    if (events_.enter) events_.enter(x, y);
}

void LayerBar::on_leave(wl_surface* s) {
    if (!pointer_on_ || (s && s != surface_)) return;
    pointer_on_ = false;
    held_ = 0;
    if (events_.leave) events_.leave();
}

void LayerBar::on_motion(double x, double y) {
    if (pointer_on_ && events_.motion) events_.motion(x, y);
}

void LayerBar::on_relative(double dx, double dy) {
    if (pointer_on_ && held_ > 0 && events_.moved_by) events_.moved_by(dx, dy);
}

void LayerBar::on_button(std::uint32_t button, bool down) {
    if (!pointer_on_) return;
    held_ = std::max(0, held_ + (down ? 1 : -1));
    if (!events_.button) return;
    BarButton b = button == BTN_LEFT    ? BarButton::left
                  : button == BTN_RIGHT ? BarButton::right
                                        : BarButton::other;
    events_.button(b, down);
}

std::vector<OutputBox> LayerBar::boxes() const {
    std::vector<OutputBox> out;
    for (auto& o : outputs_) out.push_back(o->box);
    return out;
}

int LayerBar::scale() const {
    for (auto& o : outputs_)
        if (o->wl == surface_output_) return std::max(1, o->scale);
    return outputs_.empty() ? 1 : std::max(1, outputs_.front()->scale);
}

void LayerBar::show(const std::uint32_t* pixels, int w, int h, int stride, int scale,
                    const std::vector<BarBox>& input) {
    if (w <= 0 || h <= 0 || !pixels) return;
    next_.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(next_.data() + std::size_t(y) * std::size_t(w),
                    reinterpret_cast<const unsigned char*>(pixels) + std::size_t(y) * std::size_t(stride),
                    std::size_t(w) * 4);
    next_w_ = w, next_h_ = h, next_scale_ = std::max(1, scale);
    input_ = input;
    shown_ = true;
    flush();
}

void LayerBar::move(int x, int y) {
    x_ = x, y_ = y;
    flush();
}

void LayerBar::hide() {
    shown_ = false;
    drop_surface();
    if (display_) wl_display_flush(display_);
}

void LayerBar::make_surface(const LayerSpot& spot, wl_output* out) {
    surface_ = wl_compositor_create_surface(compositor_);
    // The bar takes the pointer only where input_ says, once the first picture comes.
    wl_region* none = wl_compositor_create_region(compositor_);
    wl_surface_set_input_region(surface_, none);
    wl_region_destroy(none);
    layer_ = zwlr_layer_shell_v1_get_layer_surface(shell_, surface_, out, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                   NAMESPACE);
    zwlr_layer_surface_v1_add_listener(layer_, &LAYER, this);
    zwlr_layer_surface_v1_set_anchor(layer_,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Placed from the output's own corner, whatever panels keep for themselves.
    zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer_,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    size_w_ = next_w_ / next_scale_, size_h_ = next_h_ / next_scale_;
    zwlr_layer_surface_v1_set_size(layer_, std::uint32_t(size_w_), std::uint32_t(size_h_));
    zwlr_layer_surface_v1_set_margin(layer_, spot.top, 0, 0, spot.left);
    wl_surface_commit(surface_);
    surface_output_ = out;
    spot_ = spot;
    configured_ = false;
    input_sent_ = false;
    front_.clear();
    front_w_ = front_h_ = 0;
}

void LayerBar::drop_surface() {
    if (frame_) wl_callback_destroy(frame_);
    frame_ = nullptr;
    if (layer_) zwlr_layer_surface_v1_destroy(layer_);
    if (surface_) wl_surface_destroy(surface_);
    layer_ = nullptr;
    surface_ = nullptr;
    surface_output_ = nullptr;
    configured_ = false;
    if (pointer_on_) {
        pointer_on_ = false;
        held_ = 0;
        if (events_.leave) events_.leave();
    }
}

void LayerBar::on_configure(zwlr_layer_surface_v1* layer, std::uint32_t serial) {
    if (layer != layer_) return;
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    configured_ = true;
    flush();
}

void LayerBar::on_closed(zwlr_layer_surface_v1* layer) {
    if (layer != layer_) return;
    drop_surface();
    flush();  // made again, on an output that is still there
}

void LayerBar::on_frame_done() {
    if (frame_) wl_callback_destroy(frame_);
    frame_ = nullptr;
    flush();
}

void LayerBar::on_release(std::size_t index) {
    slots_.released(index);
    flush();
}

bool LayerBar::make_buffer(Buffer& b, int w, int h) {
    drop_buffer(b);
    std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
    int fd = memfd_create(NAMESPACE, MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return false;
    }
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, std::int32_t(bytes));
    b.wl = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    b.data = data;
    b.bytes = bytes;
    wl_buffer_add_listener(b.wl, &BUFFER, &b);
    return true;
}

void LayerBar::drop_buffer(Buffer& b) {
    if (b.wl) wl_buffer_destroy(b.wl);
    if (b.data) munmap(b.data, b.bytes);
    b.wl = nullptr;
    b.data = nullptr;
    b.bytes = 0;
}

void LayerBar::flush() {
    if (!shown_ || !ok() || next_.empty()) return;
    int lw = next_w_ / next_scale_, lh = next_h_ / next_scale_;
    std::vector<OutputBox> outs = boxes();
    LayerSpot spot = layer_spot(x_, y_, lw, lh, outs);
    wl_output* out = spot.output >= 0 ? outputs_[std::size_t(spot.output)]->wl : nullptr;
    // A layer surface stays on the output it was made for: another output needs another surface.
    if (surface_ && out != surface_output_) drop_surface();
    if (!surface_) {
        make_surface(spot, out);
        wl_display_flush(display_);
        return;  // drawn once the compositor has said how (configure)
    }
    if (!configured_) return;
    bool commit = false;
    if (!(spot == spot_)) {
        zwlr_layer_surface_v1_set_margin(layer_, spot.top, 0, 0, spot.left);
        spot_ = spot;
        commit = true;
    }
    if (lw != size_w_ || lh != size_h_) {
        zwlr_layer_surface_v1_set_size(layer_, std::uint32_t(lw), std::uint32_t(lh));
        size_w_ = lw, size_h_ = lh;
        commit = true;
    }
    if (!input_sent_ || input_ != sent_input_) {
        wl_region* r = wl_compositor_create_region(compositor_);
        for (const BarBox& b : input_) wl_region_add(r, b.x, b.y, b.w, b.h);
        wl_surface_set_input_region(surface_, r);
        wl_region_destroy(r);
        sent_input_ = input_;
        input_sent_ = true;
        commit = true;
    }
    bool same_size = front_w_ == next_w_ && front_h_ == next_h_;
    std::optional<BarBox> damage;
    if (!same_size)
        damage = BarBox{0, 0, next_w_, next_h_};
    else
        damage = changed_box(front_.data(), next_.data(), next_w_, next_h_, next_w_);
    bool waiting = frame_ && seconds_now() - frame_asked_ < FRAME_WAIT_MAX;
    if (damage && !waiting) {
        if (auto pick = slots_.pick(next_w_, next_h_)) {
            if (pick->index >= buffers_.size()) {
                // Reserved in full at the start: the listeners keep the buffers' addresses.
                buffers_.resize(pick->index + 1);
                for (std::size_t i = 0; i < buffers_.size(); ++i)
                    buffers_[i].owner = this, buffers_[i].index = i;
            }
            Buffer& b = buffers_[pick->index];
            if (pick->make && !make_buffer(b, next_w_, next_h_)) {
                slots_.released(pick->index);
                if (!buffer_failed_)
                    log(std::string("bar: no shared memory for its picture on the overlay layer (") +
                        std::strerror(errno) + "); tried again with the next one");
                buffer_failed_ = true;
            } else {
                buffer_failed_ = false;
                std::memcpy(b.data, next_.data(), next_.size() * 4);
                wl_surface_attach(surface_, b.wl, 0, 0);
                wl_surface_set_buffer_scale(surface_, next_scale_);
                wl_surface_damage_buffer(surface_, damage->x, damage->y, damage->w, damage->h);
                if (frame_) wl_callback_destroy(frame_);
                frame_ = wl_surface_frame(surface_);
                wl_callback_add_listener(frame_, &FRAME, this);
                frame_asked_ = seconds_now();
                front_ = next_;
                front_w_ = next_w_, front_h_ = next_h_;
                commit = true;
            }
        }
    }
    if (commit) wl_surface_commit(surface_);
    wl_display_flush(display_);
}

void LayerBar::dispatch() {
    if (!ok()) return;
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return;
    wl_display_flush(display_);
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) return;
    } else {
        wl_display_cancel_read(display_);
    }
    wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
}

}  // namespace

std::unique_ptr<BarSurface> open_layer_bar(BarPointerEvents events, std::string& why) {
    auto bar = std::make_unique<LayerBar>(std::move(events));
    if (!bar->open(why)) return nullptr;
    return bar;
}

}  // namespace ambrel::wayland
