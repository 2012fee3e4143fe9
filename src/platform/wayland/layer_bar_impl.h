// The bar's layer surface inside: layer_bar.cpp shows the pictures, layer_bar_input.cpp hears the
// compositor (its globals, outputs and pointer) and reads its events.
#pragma once

#include <wayland-client.h>
#include <wayland-cursor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bar_surface.h"
#include "platform/wayland/layer_frames.h"
#include "relative-pointer-client.h"
#include "xdg-output-client.h"
// The protocol names an argument "namespace", which C++ keeps for itself.
#define namespace layer_namespace
#include "wlr-layer-shell-client.h"
#undef namespace

namespace ambrel::wayland::layer {

inline constexpr std::size_t BUFFERS = 3;  // one on screen, one the compositor may still read, one to draw
inline constexpr double FRAME_WAIT_MAX = 0.5;  // a frame callback older than this is not waited for
inline constexpr int CURSOR_SIZE = 24;
inline constexpr const char* NAMESPACE = "ambrel-bar";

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

}  // namespace ambrel::wayland::layer
