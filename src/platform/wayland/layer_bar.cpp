#include "platform/wayland/layer_bar.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/log.h"
#include "platform/wayland/layer_bar_impl.h"

namespace ambrel::wayland {

namespace layer {

namespace {

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void layer_configure(void* d, zwlr_layer_surface_v1* l, std::uint32_t serial, std::uint32_t, std::uint32_t) {
    static_cast<LayerBar*>(d)->on_configure(l, serial);
}
void layer_closed(void* d, zwlr_layer_surface_v1* l) {
    static_cast<LayerBar*>(d)->on_closed(l);
}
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

}  // namespace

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

}  // namespace layer

std::unique_ptr<BarSurface> open_layer_bar(BarPointerEvents events, std::string& why) {
    auto bar = std::make_unique<layer::LayerBar>(std::move(events));
    if (!bar->open(why)) return nullptr;
    return bar;
}

}  // namespace ambrel::wayland
