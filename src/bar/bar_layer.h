// The bar on a surface the desktop keeps above every window (platform/bar_surface.h) in place of
// its own window: its pictures go there, and the mouse there comes back to it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <vector>

#include "bar/bar.h"
#include "platform/bar_surface.h"

namespace ambrel {

class BarLayer {
  public:
    // Nothing when `open` gives no surface: the bar stays a window.
    static std::unique_ptr<BarLayer> attach(Bar& bar, const BarSurfaceOpener& open);
    ~BarLayer();
    BarLayer(const BarLayer&) = delete;
    BarLayer& operator=(const BarLayer&) = delete;

  private:
    explicit BarLayer(Bar& bar) : bar_(bar) {}
    BarPointerEvents events();
    BarOutput output();
    void picture(const QImage& picture, const QRegion& input);
    void send();
    void dispatch();
    std::optional<BarPoint> pointer() const;
    BarPoint on_desktop(double x, double y) const;
    BarPoint held_point() const;

    Bar& bar_;
    std::unique_ptr<BarSurface> surface_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool visible_ = false;
    QImage image_;
    int scale_ = 1;
    std::vector<BarBox> input_;
    std::optional<BarPoint> inside_;         // the mouse on the surface, in the bar's pixels
    std::optional<QPoint> cursor_at_leave_;  // the toolkit's cursor when the mouse left the surface
    // While a button is held: the bar's spot at the press, and the mouse on the desktop as its own
    // movement says (when the compositor reports that).
    std::optional<Spot> press_spot_;
    std::optional<BarPoint> held_at_;
};

}  // namespace ambrel
