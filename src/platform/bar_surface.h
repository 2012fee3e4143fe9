// A surface of the desktop's own for the bar: above every window, never focused (a Wayland
// compositor's overlay layer). The GUI side draws the bar and hands over its pixels; the pointer on
// the surface comes back through the callables given when it is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ambrel {

// A rectangle in desktop pixels.
struct BarBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const BarBox&) const = default;
};

enum class BarButton { left, right, other };

// Positions are in desktop pixels inside the surface (its top-left corner is 0, 0); while a button
// is held they may lie outside it, and compositors differ on whether they follow a surface that
// moves meanwhile: `moved_by` then gives the pointer's own movement, where the compositor tells it.
struct BarPointerEvents {
    std::function<void(double x, double y)> enter;
    std::function<void(double x, double y)> motion;
    std::function<void(BarButton button, bool down)> button;
    std::function<void()> leave;
    std::function<void(double dx, double dy)> moved_by;  // only while a button is held
};

class BarSurface {
  public:
    virtual ~BarSurface() = default;
    // Shows a picture of `w` x `h` pixels (premultiplied ARGB32 in the machine's byte order,
    // `stride` bytes a row), drawn `scale` pixels to the desktop pixel, with its top-left corner at
    // (x, y) on the desktop. The pointer is taken only inside `input` (desktop pixels from that
    // corner); elsewhere it reaches the windows below. Nothing is sent when nothing changed.
    virtual void show(const std::uint32_t* pixels, int w, int h, int stride, int scale,
                      const std::vector<BarBox>& input) = 0;
    virtual void move(int x, int y) = 0;
    virtual void hide() = 0;
    // Whole pixels to the desktop pixel on the output it shows on (1 when not known): pictures
    // drawn at that scale stay sharp there.
    virtual int scale() const = 0;
    // Readable when the compositor has sent something: then call dispatch(), which never blocks.
    virtual int fd() const = 0;
    virtual void dispatch() = 0;
    // False once the connection to the compositor has failed.
    virtual bool ok() const = 0;
};

// Opens the surface (not yet shown), or nothing when the desktop has none.
using BarSurfaceOpener = std::function<std::unique_ptr<BarSurface>(BarPointerEvents)>;

}  // namespace ambrel
